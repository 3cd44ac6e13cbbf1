// Test helpers for the two kinds of temporary file (see platform/tempdir.h).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/tempdir.h"

namespace orvex::test {

// Makes temporary files named (as on a file system without unnamed files) for the life of the
// object.
class NamedTemps {
public:
    explicit NamedTemps(bool on = true) { platform::ForceNamedTempsForTests(on); }
    ~NamedTemps() { platform::ForceNamedTempsForTests(false); }
    NamedTemps(const NamedTemps&) = delete;
    NamedTemps& operator=(const NamedTemps&) = delete;
};

// Whether the file system of dir has unnamed (O_TMPFILE) files.
inline bool UnnamedFilesIn(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The size of the largest temporary file of ours that process pid holds open in folder, or -1
// when it holds none. An unnamed file shows in /proc as "<folder>/#<inode> (deleted)", a named
// one as "<folder>/kvx...". folder must be given by its real path.
inline long long OpenTemporarySize(pid_t pid, const std::string& folder) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(fds.c_str());
    if (!d) return -1;
    long long largest = -1;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string fd = fds + "/" + e->d_name;
        char buf[4096];
        const ssize_t n = ::readlink(fd.c_str(), buf, sizeof buf - 1);
        if (n <= 0) continue;
        const std::string target(buf, static_cast<std::size_t>(n));
        if (target.rfind(folder + "/", 0) != 0) continue;
        const std::string name = target.substr(folder.size() + 1);
        if (name.find('/') != std::string::npos) continue;
        if (name.rfind("kvx", 0) != 0 && name.rfind("#", 0) != 0) continue;
        struct stat st;
        if (::stat(fd.c_str(), &st) == 0 && st.st_size > largest) largest = st.st_size;
    }
    ::closedir(d);
    return largest;
}

} // namespace orvex::test
