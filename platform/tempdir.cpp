#include "platform/tempdir.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orvex::platform {

namespace {

bool IsDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithoutTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Removes name inside the folder parentFd. Each folder is entered through a descriptor opened
// with O_NOFOLLOW, so a link is unlinked as a link and the walk never leaves the tree even if
// the tree changes under it.
bool RemoveAt(int parentFd, const char* name) {
    if (::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    // a folder restored read-only from an archive must still be emptied
    ::fchmod(fd, 0700);
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    for (const std::string& n : names)
        ok = RemoveAt(::dirfd(d), n.c_str()) && ok;
    ::closedir(d);
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
    return ok;
}

// The pid in a name "<prefix><pid>-<rest>", or 0 when the name is not of that form.
long OwnerPidOf(const char* name, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0) return 0;
    const char* p = name + n;
    long pid = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && p - digits < 10)
        pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p != '-' || p[1] == '\0') return 0;
    return pid;
}

// Whether pid names no running process.
bool ProcessGone(long pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The names in dirFd made by prefix + pid of a process that is gone, owned by this user and of
// a type that keep() accepts.
template <typename Keep>
std::vector<std::string> StaleNames(int dirFd, const char* prefix, Keep keep) {
    std::vector<std::string> out;
    int dup = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup < 0) return out;
    DIR* d = ::fdopendir(dup);
    if (!d) {
        ::close(dup);
        return out;
    }
    const uid_t me = ::geteuid();
    while (struct dirent* e = ::readdir(d)) {
        const long pid = OwnerPidOf(e->d_name, prefix);
        if (pid <= 0) continue;
        struct stat st;
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (st.st_uid != me || !keep(st.st_mode) || !ProcessGone(pid)) continue;
        out.emplace_back(e->d_name);
    }
    ::closedir(d);
    return out;
}

// Removes the private folders ("orvex-<pid>-...") that killed runs left in base.
void RemoveStalePrivateDirs(const std::string& base) {
    int dfd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    for (const std::string& n : StaleNames(dfd, "orvex-", [](mode_t m) { return S_ISDIR(m); }))
        RemoveAt(dfd, n.c_str());
    ::close(dfd);
}

} // namespace

std::string SystemTempBase() {
    const char* env = std::getenv("TMPDIR");
    if (env && env[0] == '/' && IsDir(env)) return WithoutTrailingSlash(env);
    return "/tmp";
}

PrivateTempDir::PrivateTempDir(const std::string& base) {
    std::string b = WithoutTrailingSlash(base.empty() ? SystemTempBase() : base);
    RemoveStalePrivateDirs(b);
    // The pid in the name lets a later run recognise the folder of a killed one.
    std::string tmpl = (b == "/" ? std::string() : b) + "/orvex-" +
                       std::to_string(static_cast<long>(::getpid())) + "-XXXXXX";
    // mkdtemp makes the folder with mode 0700 whatever the umask says
    if (::mkdtemp(tmpl.data())) {
        path_ = tmpl;
        ownerPid_ = static_cast<long>(::getpid());
    } else {
        error_ = errno;
    }
}

PrivateTempDir::~PrivateTempDir() {
    // A child made by fork() that exits normally must not take its parent's folder with it.
    if (!path_.empty() && ownerPid_ == static_cast<long>(::getpid())) RemoveTree(path_);
}

PrivateTempDir& ProcessTempDir() {
    static PrivateTempDir dir;
    return dir;
}

std::string ResolveTempDir(const std::string& configuredDir) {
    if (!configuredDir.empty() && IsDir(configuredDir)) {
        std::string d = WithoutTrailingSlash(configuredDir);
        return d == "/" ? d : d + "/";
    }
    PrivateTempDir& p = ProcessTempDir();
    return p.Ok() ? p.Path() + "/" : std::string();
}

// ---- temporary files ----

namespace {

constexpr char kTempPrefix[] = "kvx-";

std::atomic<bool> forceNamed{false};

// Folders (device, inode) already swept of stale files by this process.
std::mutex sweptMutex;
std::set<std::pair<dev_t, ino_t>> swept;

void SweepOnce(int dirFd) {
    struct stat st;
    if (::fstat(dirFd, &st) != 0) return;
    {
        std::lock_guard<std::mutex> lock(sweptMutex);
        if (!swept.insert({st.st_dev, st.st_ino}).second) return;
    }
    RemoveStaleTemps(dirFd);
}

int OpenNamedTempIn(int dirFd, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = OwnedTempName();
        int fd =
            ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Links the unnamed file fd as name in dirFd: through /proc (any user may), else with
// AT_EMPTY_PATH (only where the process is allowed to).
int LinkAs(int dirFd, int fd, const std::string& name) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, proc.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return ::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH);
}

} // namespace

std::string OwnedTempName() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> counter{0};
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // The O_EXCL create or link that follows makes a clash harmless.
        unsigned v = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter * 40503u;
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(v >> 7);
            v = v * 1103515245u + 12345u;
        }
    }
    std::string s = kTempPrefix + std::to_string(static_cast<long>(::getpid())) + "-";
    for (unsigned char b : bytes)
        s += kChars[b % (sizeof kChars - 1)];
    return s;
}

int OpenTempIn(int dirFd, std::string& name) {
    SweepOnce(dirFd);
    name.clear();
    // An unnamed file can be linked later only with /proc or privileges; without /proc it
    // would be a file that can never be put into place.
    static const bool haveProc = ::access("/proc/self/fd", X_OK) == 0;
    if (haveProc && !forceNamed) {
        int fd = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        // Other errors (a full disk, no permission) are the answer; these mean the file
        // system (or the kernel) has no unnamed files.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return -1;
    }
    return OpenNamedTempIn(dirFd, name);
}

int LinkTempIn(int dirFd, int fd, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = OwnedTempName();
        if (LinkAs(dirFd, fd, name) == 0) return 0;
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

int RemoveStaleTemps(int dirFd) {
    int removed = 0;
    for (const std::string& n :
         StaleNames(dirFd, kTempPrefix, [](mode_t m) { return S_ISREG(m) || S_ISLNK(m); }))
        if (::unlinkat(dirFd, n.c_str(), 0) == 0) ++removed;
    return removed;
}

void ForceNamedTempsForTests(bool on) {
    forceNamed = on;
}

TempFile::~TempFile() {
    Remove();
}

TempFile::TempFile(TempFile&& other) noexcept
    : file_(std::move(other.file_)), path_(std::exchange(other.path_, {})),
      named_(std::exchange(other.named_, false)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        Remove();
        file_ = std::move(other.file_);
        path_ = std::exchange(other.path_, {});
        named_ = std::exchange(other.named_, false);
    }
    return *this;
}

namespace {

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string InFolder(const std::string& dir, const std::string& name) {
    return (dir == "/" ? std::string() : dir) + "/" + name;
}

} // namespace

bool TempFile::Create(const std::string& dir) {
    Remove();
    std::string d = WithoutTrailingSlash(dir);
    int dfd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    RemoveStaleTemps(dfd);
    std::string name;
    int fd = OpenTempIn(dfd, name);
    int e = errno;
    ::close(dfd);
    if (fd < 0) {
        errno = e;
        return false;
    }
    file_.Adopt(fd);
    named_ = !name.empty();
    path_ = InFolder(d, named_ ? name : OwnedTempName());
    return true;
}

bool TempFile::LinkName() {
    if (named_) return true;
    if (!file_.IsOpen() || path_.empty()) {
        errno = EBADF;
        return false;
    }
    const std::string dir = FolderOf(path_);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    std::string name = path_.substr(path_.rfind('/') + 1);
    int rc = LinkAs(dfd, file_.Handle(), name);
    if (rc != 0 && errno == EEXIST) rc = LinkTempIn(dfd, file_.Handle(), name);
    int e = errno;
    ::close(dfd);
    if (rc != 0) {
        errno = e;
        return false;
    }
    path_ = InFolder(dir, name);
    named_ = true;
    return true;
}

void TempFile::Remove() {
    file_.Close();
    if (!path_.empty() && named_) ::unlink(path_.c_str());
    path_.clear();
    named_ = false;
}

std::string MakeTempSubdir(const std::string& parent, const std::string& prefix) {
    std::string d = WithoutTrailingSlash(parent);
    std::string tmpl = (d == "/" ? std::string() : d) + "/" + prefix + "XXXXXX";
    if (!::mkdtemp(tmpl.data())) return {};
    return tmpl;
}

bool RemoveTree(const std::string& path) {
    if (path.empty()) return false;
    return RemoveAt(AT_FDCWD, WithoutTrailingSlash(path).c_str());
}

} // namespace orvex::platform
