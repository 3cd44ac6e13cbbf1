/*
 * Wraps one POSIX file descriptor in a move-only owner, with fd_ at -1 whenever nothing is held.
 * Every operation checks fd_ first and fails with -1 or false when it is -1. Open, the move
 * assignment and the destructor close any held descriptor before taking another or going away. The
 * read and write loops retry calls cut short by EINTR, so callers see whole transfers or an error.
 * The free functions at the end look at a path with stat and never open it.
 */
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orvex::platform {

File::~File() {
    Close();
}

// The source is left at -1, so its destructor closes nothing.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // Closing first keeps the held descriptor from leaking, and the self-check keeps it from
        // closing the one about to be taken.
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool File::Open(const std::string& path, Mode mode, unsigned createPerms) {
    Close();
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Read:
        flags |= O_RDONLY;
        break;
    case Mode::ReadWrite:
        flags |= O_RDWR;
        break;
    case Mode::Create:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    case Mode::CreateNew:
        flags |= O_RDWR | O_CREAT | O_EXCL;
        break;
    }
    // A signal interrupting open makes it retry; createPerms only counts with O_CREAT, and the
    // umask still cuts it down.
    do {
        fd_ = ::open(path.c_str(), flags, createPerms);
    } while (fd_ < 0 && errno == EINTR);
    // open with O_RDONLY succeeds on a folder, so Read mode refuses one here and sets errno to
    // EISDIR for the caller.
    if (fd_ >= 0 && mode == Mode::Read) {
        struct stat st;
        if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
            Close();
            errno = EISDIR;
        }
    }
    return fd_ >= 0;
}

void File::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::int64_t File::Read(void* buf, std::int64_t n) {
    if (fd_ < 0) return -1;
    auto* p = static_cast<char*>(buf);
    std::int64_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd_, p + done, static_cast<size_t>(n - done));
        if (r < 0) {
            if (errno == EINTR) continue;
            // Bytes already read are returned rather than lost to the error, which shows only when
            // nothing was read: 100 asked, 60 read, then EIO returns 60.
            return done > 0 ? done : -1;
        }
        // End of file stops the loop, so a count below n means the file ended.
        if (r == 0) break;
        done += r;
    }
    return done;
}

std::int64_t File::ReadAt(std::int64_t pos, void* buf, std::int64_t n) {
    if (fd_ < 0 || pos < 0) return -1;
    auto* p = static_cast<char*>(buf);
    std::int64_t done = 0;
    while (done < n) {
        // pread leaves the file position alone; pos + done moves the offset so each pass continues
        // where the last chunk stopped.
        ssize_t r = ::pread(fd_, p + done, static_cast<size_t>(n - done), pos + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -1;
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

bool File::Write(const void* buf, std::int64_t n) {
    if (fd_ < 0) return false;
    const auto* p = static_cast<const char*>(buf);
    // write may take fewer bytes than asked, so p advances and n shrinks until all are written.
    while (n > 0) {
        ssize_t w = ::write(fd_, p, static_cast<size_t>(n));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= w;
    }
    return true;
}

std::int64_t File::Seek(std::int64_t offset, int whence) {
    if (fd_ < 0) return -1;
    // Any whence other than 0 or 1 is taken as from the end.
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    return ::lseek(fd_, offset, w);
}

std::int64_t File::Size() const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

bool File::Truncate(std::int64_t size) {
    return fd_ >= 0 && ::ftruncate(fd_, size) == 0;
}

bool File::Sync() {
    return fd_ >= 0 && ::fsync(fd_) == 0;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileMTime(const std::string& path, std::int64_t& unixSeconds) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    unixSeconds = st.st_mtime;
    return true;
}

} // namespace orvex::platform
