/*
 * Describes files through stat, lstat, fstatat and fstat: kind, size, nanosecond modification
 * time, permission bits, owner and identity. It also maps them onto the archive attribute bits. A
 * path that does not exist counts as success with a default FileInfo of kind Missing, so the
 * return value separates absence from failure. The setters put one time into both the access and
 * modification slots and keep only the 0777 permission bits. The umask is read from
 * /proc/self/status where possible, with the umask call as fallback.
 */
#include "platform/fileinfo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::platform {

namespace {

// The type tests exclude each other, so their order does not change the result.
FileKind KindOf(mode_t m) {
    if (S_ISREG(m)) return FileKind::Regular;
    if (S_ISDIR(m)) return FileKind::Directory;
    if (S_ISLNK(m)) return FileKind::Symlink;
    if (S_ISFIFO(m)) return FileKind::Fifo;
    if (S_ISSOCK(m)) return FileKind::Socket;
    if (S_ISCHR(m)) return FileKind::CharDevice;
    if (S_ISBLK(m)) return FileKind::BlockDevice;
    // Anything else the kernel might report is treated like a device: not for reading.
    return FileKind::CharDevice;
}

// mode keeps the permission, set-id and sticky bits and drops the type bits, which kind already
// carries.
void Fill(const struct stat& st, FileInfo& info) {
    info.kind = KindOf(st.st_mode);
    info.size = st.st_size;
    info.mtimeSeconds = st.st_mtim.tv_sec;
    info.mtimeNanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    info.mode = st.st_mode & 07777;
    info.uid = st.st_uid;
    info.gid = st.st_gid;
    info.device = st.st_dev;
    info.inode = st.st_ino;
}

// Judges the last component after trailing slashes. For "a/.b//", end stops at 4, the slash before
// is at 1, the name ".b" starts at 2, so the result is true. An empty path gives false, and end >
// 1 keeps "/" from vanishing.
bool HiddenName(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    std::size_t slash = path.rfind('/', end - 1);
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (start >= end || path[start] != '.') return false;
    // "." and ".." name folders by position, they are not hidden names
    std::size_t len = end - start;
    return !(len == 1 || (len == 2 && path[start + 1] == '.'));
}

// ENOENT, and ENOTDIR from a file standing where a folder is on the way, mean nothing is at the
// path. info is reset to its defaults (kind Missing) and the call counts as done. errno is read
// straight after the failed call.
bool Result(int rc, FileInfo& info) {
    if (rc == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) {
        info = FileInfo{};
        return true;
    }
    return false;
}

// An out-of-range nanosecond count becomes 0, since utimensat would refuse the whole call with
// EINVAL.
struct timespec Times(std::int64_t sec, std::uint32_t nsec) {
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(sec);
    t.tv_nsec = nsec < 1000000000u ? static_cast<long>(nsec) : 0;
    return t;
}

} // namespace

// Missing yields no bits at all, not even read-only; every other kind gets its type bit plus
// read-only and hidden as they apply.
std::uint32_t FileInfo::Attributes() const {
    std::uint32_t a = 0;
    switch (kind) {
    case FileKind::Missing:
        return 0;
    case FileKind::Regular:
        a |= kAttrArchive;
        break;
    case FileKind::Directory:
        a |= kAttrDirectory;
        break;
    case FileKind::Symlink:
        a |= kAttrReparsePoint;
        break;
    case FileKind::Fifo:
    case FileKind::Socket:
    case FileKind::CharDevice:
    case FileKind::BlockDevice:
        a |= kAttrDevice;
        break;
    }
    if (ReadOnly()) a |= kAttrReadOnly;
    if (hiddenName) a |= kAttrHidden;
    return a;
}

bool GetFileInfo(const std::string& path, FileInfo& info, bool followLinks) {
    struct stat st;
    // lstat describes a link as itself; stat describes what it points at.
    int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return Result(rc, info);
    Fill(st, info);
    info.hiddenName = HiddenName(path);
    return true;
}

bool GetFileInfoAt(int dirFd, const std::string& name, FileInfo& info) {
    struct stat st;
    int rc = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (rc != 0) return Result(rc, info);
    Fill(st, info);
    info.hiddenName = HiddenName(name);
    return true;
}

bool GetFileInfoFd(int fd, FileInfo& info) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    Fill(st, info);
    // A descriptor carries no name, so it is never hidden.
    info.hiddenName = false;
    return true;
}

bool SetFileTime(const std::string& path, std::int64_t unixSeconds, std::uint32_t nanoseconds) {
    // Both slots take the same value, so the access time ends up equal to the modification time.
    struct timespec t[2] = {Times(unixSeconds, nanoseconds), Times(unixSeconds, nanoseconds)};
    return ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetFileTimeFd(int fd, std::int64_t unixSeconds, std::uint32_t nanoseconds) {
    struct timespec t[2] = {Times(unixSeconds, nanoseconds), Times(unixSeconds, nanoseconds)};
    return ::futimens(fd, t) == 0;
}

bool SetPermissions(const std::string& path, std::uint32_t mode) {
    // glibc carries out AT_SYMLINK_NOFOLLOW through an O_PATH descriptor and refuses links
    // with EOPNOTSUPP; report that as "a link is in the way".
    if (::fchmodat(AT_FDCWD, path.c_str(), mode & 0777, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == EOPNOTSUPP) errno = ELOOP;
    return false;
}

bool SetPermissionsFd(int fd, std::uint32_t mode) {
    return ::fchmod(fd, mode & 0777) == 0;
}

std::uint32_t CurrentUmask() {
    // Reading the mask through umask(2) means setting it for a moment, which races with
    // threads creating files; the kernel shows it in /proc/self/status since Linux 4.7.
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                // %o reads the octal digits after the tag, skipping the blanks before them; a
                // failed parse falls through to the umask call.
                found = std::sscanf(line + 6, "%o", &value) == 1;
                break;
            }
        }
        std::fclose(f);
        if (found) return value & 0777;
    }
    // umask sets a new mask and returns the old one, so 022 is set briefly and the old value put
    // straight back.
    mode_t old = ::umask(022);
    ::umask(old);
    return old & 0777;
}

std::uint32_t DefaultFileMode() {
    // With umask 022 this gives 0644; with 077, 0600.
    return 0666 & ~CurrentUmask();
}

} // namespace orvex::platform
