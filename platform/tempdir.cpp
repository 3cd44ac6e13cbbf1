#include "platform/tempdir.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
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

} // namespace

std::string SystemTempBase() {
    const char* env = std::getenv("TMPDIR");
    if (env && env[0] == '/' && IsDir(env)) return WithoutTrailingSlash(env);
    return "/tmp";
}

PrivateTempDir::PrivateTempDir(const std::string& base) {
    std::string b = WithoutTrailingSlash(base.empty() ? SystemTempBase() : base);
    std::string tmpl = (b == "/" ? std::string() : b) + "/orvex-XXXXXX";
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

TempFile::~TempFile() {
    Remove();
}

TempFile::TempFile(TempFile&& other) noexcept
    : file_(std::move(other.file_)), path_(std::exchange(other.path_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        Remove();
        file_ = std::move(other.file_);
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

bool TempFile::Create(const std::string& dir, const std::string& prefix) {
    Remove();
    std::string d = WithoutTrailingSlash(dir);
    std::string tmpl = (d == "/" ? std::string() : d) + "/" + prefix + "XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    file_.Adopt(fd);
    path_ = tmpl;
    return true;
}

void TempFile::Remove() {
    file_.Close();
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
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
