#include "platform/replace.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace orvex::platform {

namespace {

// Links followed before giving up, as the kernel does (ELOOP after 40).
constexpr int kMaxLinks = 40;

std::string DirName(const std::string& p) {
    std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string BaseName(const std::string& p) {
    std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string RealPath(const std::string& p) {
    std::string out;
    if (char* rp = ::realpath(p.c_str(), nullptr)) {
        out = rp;
        std::free(rp);
    }
    return out;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

} // namespace

std::string_view ReplaceStepName(ReplaceStep s) {
    switch (s) {
    case ReplaceStep::Resolve:
        return "resolving the archive path";
    case ReplaceStep::CreateTemp:
        return "creating the temporary file";
    case ReplaceStep::Write:
        return "writing the temporary file";
    case ReplaceStep::SetMode:
        return "setting the permissions";
    case ReplaceStep::Sync:
        return "flushing the temporary file";
    case ReplaceStep::Rename:
        return "renaming the temporary file";
    case ReplaceStep::SyncFolder:
        return "flushing the folder";
    }
    return "replacing the archive";
}

std::string ResolveArchivePath(const std::string& archivePath) {
    if (archivePath.empty() || archivePath.back() == '/') {
        errno = EISDIR;
        return {};
    }
    std::string cur = archivePath;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st;
        if (::lstat(cur.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                // Follow by hand so that a link to a file not made yet still names it.
                std::string target(PATH_MAX, '\0');
                ssize_t n = ::readlink(cur.c_str(), target.data(), target.size());
                if (n < 0) return {};
                target.resize(static_cast<std::size_t>(n));
                if (target.empty()) {
                    errno = ENOENT;
                    return {};
                }
                cur = target[0] == '/' ? target : JoinPath(DirName(cur), target);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return {};
            }
            std::string dir = RealPath(DirName(cur));
            if (dir.empty()) return {};
            return JoinPath(dir, BaseName(cur));
        }
        if (errno != ENOENT) return {};
        // Nothing there: the archive is new; its folder must exist.
        std::string base = BaseName(cur);
        if (base.empty() || base == "." || base == "..") {
            errno = EISDIR;
            return {};
        }
        std::string dir = RealPath(DirName(cur));
        if (dir.empty()) return {};
        return JoinPath(dir, base);
    }
    errno = ELOOP;
    return {};
}

ArchiveReplacement::~ArchiveReplacement() {
    Abort();
}

bool ArchiveReplacement::Fail(ReplaceStep step, int err) {
    if (error_ == 0) { // the first failure is the one to report
        failedStep_ = step;
        error_ = err != 0 ? err : EIO;
    }
    Abort();
    return false;
}

int ArchiveReplacement::Injected(ReplaceStep step) {
    return FailAt ? FailAt(step) : 0;
}

bool ArchiveReplacement::Begin(const std::string& archivePath) {
    Abort();
    committed_ = false;
    folderSyncFailed_ = false;
    error_ = 0;
    if (int e = Injected(ReplaceStep::Resolve)) return Fail(ReplaceStep::Resolve, e);
    target_ = ResolveArchivePath(archivePath);
    if (target_.empty()) return Fail(ReplaceStep::Resolve, errno);
    if (!GetFileInfo(target_, old_, false)) return Fail(ReplaceStep::Resolve, errno);
    if (int e = Injected(ReplaceStep::CreateTemp)) return Fail(ReplaceStep::CreateTemp, e);
    // Each write first clears the folder of temporary files that killed runs left there.
    if (int dfd = ::open(DirName(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        RemoveStaleTemps(dfd);
        ::close(dfd);
    }
    if (!temp_.Create(DirName(target_))) return Fail(ReplaceStep::CreateTemp, errno);
    return true;
}

bool ArchiveReplacement::Write(const void* buf, std::int64_t n) {
    if (!temp_.IsOpen()) return Fail(ReplaceStep::Write, EBADF);
    if (int e = Injected(ReplaceStep::Write)) return Fail(ReplaceStep::Write, e);
    if (!temp_.Stream().Write(buf, n)) return Fail(ReplaceStep::Write, errno);
    return true;
}

bool ArchiveReplacement::Commit() {
    if (!temp_.IsOpen()) return Fail(ReplaceStep::Write, EBADF);
    const int fd = temp_.Stream().Handle();

    if (int e = Injected(ReplaceStep::SetMode)) return Fail(ReplaceStep::SetMode, e);
    std::uint32_t mode = DefaultFileMode();
    if (old_.Exists()) {
        // Owner and group first (chown clears set-id bits, and only root may give a file
        // away); a user may still hand the file to one of their own groups.
        if (::fchown(fd, old_.uid, old_.gid) != 0) ::fchown(fd, static_cast<uid_t>(-1), old_.gid);
        // Permission bits only: a rewritten archive never carries set-id or sticky bits.
        mode = old_.mode & 0777;
    }
    if (::fchmod(fd, mode) != 0 && errno != EPERM && errno != EOPNOTSUPP)
        return Fail(ReplaceStep::SetMode, errno);

    if (int e = Injected(ReplaceStep::Sync)) return Fail(ReplaceStep::Sync, e);
    if (::fsync(fd) != 0) return Fail(ReplaceStep::Sync, errno);

    if (int e = Injected(ReplaceStep::Rename)) return Fail(ReplaceStep::Rename, e);
    // An unnamed temporary file gets its name only now, just before the rename: a process
    // killed while writing leaves nothing behind.
    if (!temp_.LinkName()) return Fail(ReplaceStep::Rename, errno);
    if (::close(temp_.Stream().Release()) != 0) return Fail(ReplaceStep::Sync, errno);
    if (::rename(temp_.Path().c_str(), target_.c_str()) != 0)
        return Fail(ReplaceStep::Rename, errno);
    temp_.Keep(); // the temporary name no longer exists; it is the archive now
    committed_ = true;

    // The rename is done and cannot be taken back; a folder that cannot be flushed only
    // means the rename might not survive a crash. Reported, not treated as failure.
    int dfd = Injected(ReplaceStep::SyncFolder)
                  ? -1
                  : ::open(DirName(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || (::fsync(dfd) != 0 && errno != EINVAL)) {
        folderSyncFailed_ = true;
        failedStep_ = ReplaceStep::SyncFolder;
    }
    if (dfd >= 0) ::close(dfd);
    return true;
}

void ArchiveReplacement::Abort() {
    if (!committed_) temp_.Remove();
}

bool ArchiveReplacement::DiskFull() const {
    return error_ == ENOSPC || error_ == EDQUOT;
}

std::string ArchiveReplacement::ErrorText() const {
    if (!Failed()) return {};
    return std::string(ReplaceStepName(failedStep_)) + ": " + std::strerror(error_);
}

std::string CopyFileThroughReplacement(const std::string& source, const std::string& archivePath) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::string("Read: ") + std::strerror(errno);
    ArchiveReplacement out;
    std::string reason;
    if (out.Begin(archivePath)) {
        std::vector<char> buf(1 << 16);
        for (;;) {
            const ssize_t n = ::read(in, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                reason = std::string("Read: ") + std::strerror(errno);
                break;
            }
            if (n == 0 || !out.Write(buf.data(), n)) break;
        }
        if (reason.empty() && !out.Failed()) out.Commit();
    }
    ::close(in);
    if (reason.empty()) reason = out.ErrorText();
    if (!reason.empty()) out.Abort();
    return reason;
}

} // namespace orvex::platform
