/*
 * Lists a folder through an opened descriptor and describes each entry with GetFileInfoAt relative
 * to it; CurrentDirectory enlarges a getcwd buffer until the path fits.
 */
#include "platform/dir_list.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace orvex::platform {

bool ListDirectory(const std::string& path, std::vector<DirEntry>& entries, bool followLink) {
    entries.clear();
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return false;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        // close may overwrite errno, so the fdopendir error is put back for the caller.
        const int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error; only a nonzero errno tells them
        // apart.
        errno = 0;
        struct dirent* e = ::readdir(d);
        if (e == nullptr) {
            ok = errno == 0;
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        DirEntry entry;
        entry.name = name;
        if (!GetFileInfoAt(::dirfd(d), name, entry.info)) {
            ok = false;
            break;
        }
        // An entry reported as not existing, such as one removed after readdir saw it, is skipped.
        if (entry.info.Exists()) entries.push_back(std::move(entry));
    }
    const int err = errno;
    ::closedir(d);
    if (!ok) {
        entries.clear();
        errno = err;
        return false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

std::string CurrentDirectory() {
    std::string buf(4096, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            buf.resize(buf.find('\0'));
            return buf;
        }
        // The buffer doubles from 4096 bytes; once a 2 MiB try still fails with ERANGE, empty is
        // returned.
        if (errno != ERANGE || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
}

} // namespace orvex::platform
