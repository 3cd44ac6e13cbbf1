#include "platform/archive_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/replace.h"

namespace orvex::platform {

namespace {

std::string DirName(const std::string& p) {
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

bool NoLocksHere(int err) {
    return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

} // namespace

ArchiveLock::State ArchiveLock::Acquire(const std::string& archivePath, bool wait) {
    Release();
    error_ = 0;
    const std::string target = ResolveArchivePath(archivePath);
    if (target.empty()) {
        error_ = errno;
        return State::Failed;
    }
    for (;;) {
        // O_NONBLOCK: a FIFO put where the archive was does not hang the open.
        bool onFolder = false;
        int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            onFolder = true;
            fd = ::open(DirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (fd < 0) {
            error_ = errno;
            return State::Failed;
        }
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) return State::Busy;
            if (NoLocksHere(err)) return State::Unsupported;
            error_ = err;
            return State::Failed;
        }
        // The holder may have renamed a new archive over the one locked here, or made the
        // archive that was missing: then the lock is on the wrong file and is taken again.
        struct stat locked, now;
        int err = ::fstat(fd, &locked) == 0 ? 0 : errno;
        const bool exists = err == 0 && ::stat(target.c_str(), &now) == 0;
        if (err == 0 && !exists && errno != ENOENT) err = errno;
        if (err != 0) {
            ::close(fd);
            error_ = err;
            return State::Failed;
        }
        const bool same =
            onFolder ? !exists
                     : exists && locked.st_dev == now.st_dev && locked.st_ino == now.st_ino;
        if (same) {
            fd_ = fd;
            return State::Held;
        }
        ::close(fd);
    }
}

void ArchiveLock::Release() {
    if (fd_ < 0) return;
    ::close(fd_); // closing the last descriptor of the open file lets the lock go
    fd_ = -1;
}

} // namespace orvex::platform
