/*
 * Gives an archive writer its file operations through POSIX calls: opening a source file to pack,
 * making the archive's folder chain, deleting a source, and reading the working folder.
 * OpenSourceFile opens first and checks the type of the open descriptor, so the check and the
 * later reads concern the same file.
 */
#include "platform/source_files.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::platform {

bool OpenSourceFile(const std::string& path, File& file, FileInfo& info) {
    file.Close();
    int fd;
    // O_NONBLOCK: should a FIFO stand at the name, the open must not wait for a writer.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    file.Adopt(fd);
    if (!GetFileInfoFd(fd, info)) {
        // Close may change errno, so the fstat error is saved and put back for the caller.
        const int e = errno;
        file.Close();
        errno = e;
        return false;
    }
    if (!info.IsRegular()) {
        file.Close();
        errno = info.IsDirectory() ? EISDIR : EINVAL;
        return false;
    }
    // Regular files never block; reads go on as usual without the flag.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    if (DirectoryExists(path)) return true;
    std::string cur;
    std::size_t pos = 0;
    // Walks every prefix ending before a slash: "a/b/c" tries "a", "a/b", "a/b/c"; a leading "/"
    // gives an empty prefix, which is skipped.
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        cur = path.substr(0, slash);
        pos = slash + 1;
        if (cur.empty() || DirectoryExists(cur)) continue;
        // EEXIST is tolerated because another process may make the folder meanwhile; the final
        // check catches a non-folder standing at the name.
        if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return DirectoryExists(path);
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

std::string CurrentFolder() {
    char buf[PATH_MAX];
    // getcwd fails when the path is longer than PATH_MAX or the folder was removed; the caller
    // then gets "".
    if (::getcwd(buf, sizeof buf) == nullptr) return {};
    return buf;
}

} // namespace orvex::platform
