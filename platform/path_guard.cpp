/*
 * Turns archive entry names into paths below a destination folder, and writes files, folders and
 * links there without leaving it. ResolveEntryName reduces a name lexically, removing drive
 * prefixes, separators, "." and "..", into components. Destination holds a descriptor on the
 * destination and walks those components with openat and O_NOFOLLOW, so a link on the way is
 * refused instead of followed. OutputFile writes into a temporary beside the final name and
 * renames it on commit, or removes it on discard; append mode writes the existing file in place.
 * Link targets are reduced and checked to stay inside, through chains of links already on disk.
 */
#include "platform/path_guard.h"

#include "platform/tempdir.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orvex::platform {

namespace {

// Both slashes separate, so "a\b" and "a/b" resolve to the same components.
bool IsSep(char c) {
    return c == '/' || c == '\\';
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Splits at "/" and "\" into components, dropping empty ones.
std::vector<std::string> SplitComponents(std::string_view s) {
    // Runs of separators give no empty components: "/a//b\" yields a and b.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && IsSep(s[i]))
            ++i;
        std::size_t start = i;
        while (i < s.size() && !IsSep(s[i]))
            ++i;
        if (i > start) out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

// Joins from index `from` with "/" and no leading or trailing slash: {"a","b","c"} from 1 gives
// "b/c".
std::string Join(const std::vector<std::string>& parts, std::size_t from = 0) {
    std::string s;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (!s.empty()) s += '/';
        s += parts[i];
    }
    return s;
}

// System failures carry errno in the status; guard errors carry 0.
GuardStatus Sys(int err) {
    return GuardStatus{GuardError::System, err};
}
GuardStatus Err(GuardError e) {
    return GuardStatus{e, 0};
}

// The descriptor is reset to -1, so a second call does nothing.
void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Names a failed step into folder `name` of dirFd: a link, a non-folder, or errno as it was.
GuardStatus ClassifyDirFailure(int dirFd, const std::string& name, int err) {
    // The name is looked at without following after the failed open; if that look fails too, the
    // original errno is reported.
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return Err(GuardError::LinkOnPath);
        if (!S_ISDIR(st.st_mode)) return Err(GuardError::NotADirectory);
    }
    return Sys(err);
}

// Renames from onto to inside dirFd; with noReplace only when nothing is at `to`.
int RenameIn(int dirFd, const std::string& from, const std::string& to, bool noReplace) {
    // Plain renameat replaces whatever file is at `to`.
    if (!noReplace) return ::renameat(dirFd, from.c_str(), dirFd, to.c_str());
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS means the flag itself is unsupported; any other error, EEXIST included, is
    // final.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without RENAME_NOREPLACE: a hard link fails with EEXIST just the same.
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) return -1;
    ::unlinkat(dirFd, from.c_str(), 0);
    // After the link the file has both names; the old one is removed, and the result of that
    // unlink is not checked.
    return 0;
}

// mkdir -p for a path the user typed (links followed, as for any path a user types).
bool MakePathAsTyped(const std::string& dir) {
    // An empty path needs nothing made.
    if (dir.empty()) return true;
    std::string cur;
    std::size_t i = 0;
    // A leading "/" is kept, so the first mkdir works on an absolute path.
    if (dir[0] == '/') {
        cur = "/";
        i = 1;
    }
    // Each pass makes the prefix up to the next "/", and doubled slashes give j == i and are
    // skipped. For "a//b": mkdir "a", then mkdir "a/b".
    while (i <= dir.size()) {
        std::size_t j = dir.find('/', i);
        if (j == std::string::npos) j = dir.size();
        if (j > i) {
            if (!cur.empty() && cur.back() != '/') cur += '/';
            cur.append(dir, i, j - i);
            // EEXIST passes even when a file has the name; the stat at the end decides whether a
            // folder stands at the full path.
            if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
        i = j + 1;
    }
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A lone "/" is kept intact.
std::string StripTrailingSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Opens a temporary output beside name in parentFd (taking ownership of parentFd).
GuardStatus OpenTempBeside(int parentFd, const std::string& name, bool& replaces, File& file,
                           int& parentOut, std::string& tempName) {
    struct stat st;
    // The name is looked at without following, so a link there counts as something to replace: the
    // final rename replaces the link itself, not its target.
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // parentFd is closed on each failure path, since this function owns it from the start.
        if (S_ISDIR(st.st_mode)) {
            ::close(parentFd);
            return Err(GuardError::IsADirectory);
        }
        replaces = true;
    } else if (errno != ENOENT) {
        int e = errno;
        ::close(parentFd);
        return Sys(e);
    } else {
        replaces = false;
    }
    // Unnamed where the file system allows (tempName stays empty until the commit names it).
    int fd = OpenTempIn(parentFd, tempName);
    // errno is saved before close can change it.
    if (fd < 0) {
        int e = errno;
        ::close(parentFd);
        return Sys(e);
    }
    // On success the two descriptors go to the output; the parent descriptor is what the later
    // rename works in.
    file.Adopt(fd);
    parentOut = parentFd;
    return {};
}

} // namespace

// The return after the switch covers values outside the enumerators.
std::string_view GuardErrorText(GuardError e) {
    switch (e) {
    case GuardError::None:
        return "no error";
    case GuardError::EmptyName:
        return "the name is empty once drive and leading separators are removed";
    case GuardError::NulInName:
        return "the name holds a NUL byte";
    case GuardError::EscapesDestination:
        return "the name leads outside the destination folder";
    case GuardError::LinkOnPath:
        return "a symbolic link is in the way";
    case GuardError::NotADirectory:
        return "a file is in the way of a folder";
    case GuardError::IsADirectory:
        return "a folder has that name";
    case GuardError::NotARegularFile:
        return "not a regular file";
    case GuardError::LinkTargetOutside:
        return "the link points outside the destination folder";
    case GuardError::LinkThroughLink:
        return "the link points through another link";
    case GuardError::Exists:
        return "the name is taken";
    case GuardError::NotOpen:
        return "not open";
    case GuardError::System:
        return "system error";
    }
    return "unknown error";
}

// ---- entry names ----

std::string EntryPath::Relative() const {
    // Empty when there are no components, as for the destination itself.
    return Join(components);
}

// error and directory are carried over, and only a good file entry keeps its last component:
// "a/b/c" gives "c", while a folder entry gives none.
EntryPath EntryPath::BaseOnly() const {
    EntryPath e;
    e.error = error;
    e.directory = directory;
    if (Ok() && !directory && !components.empty()) e.components.push_back(components.back());
    return e;
}

EntryPath ResolveEntryName(std::string_view name) {
    EntryPath out;
    // A NUL would cut the name short at the C calls below.
    if (name.find('\0') != std::string_view::npos) {
        out.error = GuardError::NulInName;
        return out;
    }
    // Strip leading separators and drive prefixes until neither is left: "\\C:\x", "C:/\x"
    // and "/C:x" all come down to "x".
    std::size_t pos = 0;
    for (;;) {
        while (pos < name.size() && IsSep(name[pos]))
            ++pos;
        // A letter and a colon at the start are taken as a drive whatever follows, so "a:b" also
        // comes down to "b".
        if (pos + 1 < name.size() && IsAsciiLetter(name[pos]) && name[pos + 1] == ':') {
            pos += 2;
            continue;
        }
        break;
    }
    // The trailing separator is judged on the raw name, so both "dir/" and "dir\" mark a folder
    // entry.
    out.directory = !name.empty() && IsSep(name.back());
    for (std::string& c : SplitComponents(name.substr(pos))) {
        if (c == ".") continue;
        // ".." removes the previous component. Climbing above the start is refused rather than
        // clamped: "a/../b" gives "b", and "a/../../b" fails.
        if (c == "..") {
            if (out.components.empty()) {
                out.error = GuardError::EscapesDestination;
                out.components.clear();
                return out;
            }
            out.components.pop_back();
            continue;
        }
        out.components.push_back(std::move(c));
    }
    // A folder entry may have no components, as "/" names the destination itself; a file entry may
    // not.
    if (out.components.empty() && !out.directory) out.error = GuardError::EmptyName;
    return out;
}

// ---- output files ----

OutputFile::~OutputFile() {
    // An output that was never committed is thrown away.
    Discard();
}

// parentFd_ of o becomes -1 and its file is moved, so the Discard run by o's destructor unlinks
// nothing.
OutputFile::OutputFile(OutputFile&& o) noexcept
    : file_(std::move(o.file_)), parentFd_(std::exchange(o.parentFd_, -1)),
      tempName_(std::move(o.tempName_)), finalName_(std::move(o.finalName_)),
      diskPath_(std::move(o.diskPath_)), replaces_(o.replaces_), appending_(o.appending_) {}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
    if (this != &o) {
        Discard();
        file_ = std::move(o.file_);
        parentFd_ = std::exchange(o.parentFd_, -1);
        tempName_ = std::move(o.tempName_);
        finalName_ = std::move(o.finalName_);
        diskPath_ = std::move(o.diskPath_);
        replaces_ = o.replaces_;
        appending_ = o.appending_;
    }
    return *this;
}

// tempName_ is cleared along with the descriptor, so a later Discard has no name to unlink.
void OutputFile::CloseParent() {
    CloseFd(parentFd_);
    tempName_.clear();
}

// The temporary is unlinked only when it has a name and the output is not an append, so an
// appended file is never removed.
void OutputFile::Discard() {
    file_.Close();
    if (parentFd_ >= 0 && !appending_ && !tempName_.empty())
        ::unlinkat(parentFd_, tempName_.c_str(), 0);
    CloseParent();
}

GuardStatus OutputFile::Commit(const Finish& finish) {
    return Finalize(finish, false);
}

GuardStatus OutputFile::CommitIfNameFree(const Finish& finish) {
    return Finalize(finish, true);
}

// A damaged entry is kept only where it replaces nothing; otherwise the output is dropped and
// success returned.
GuardStatus OutputFile::Conclude(bool entryOk, bool keepDamaged, const Finish& finish) {
    if (entryOk) return Commit(finish);
    if (keepDamaged) return CommitIfNameFree(finish);
    Discard();
    return {};
}

GuardStatus OutputFile::Finalize(const Finish& finish, bool mustBeFree) {
    if (!file_.IsOpen()) return Err(GuardError::NotOpen);
    const int fd = file_.Handle();
    // Date and permission bits are best effort, as they are on file systems that keep no
    // Unix modes (a FAT stick refuses fchmod): a missing date is no reason to lose the data.
    if (finish.setTime) SetFileTimeFd(fd, finish.mtimeSeconds, finish.mtimeNanoseconds);
    // A file without a mode of its own gets 0666 less the umask, as an ordinary create would; an
    // appended file keeps the mode it has.
    if (finish.setMode)
        SetPermissionsFd(fd, finish.mode);
    else if (!appending_)
        SetPermissionsFd(fd, DefaultFileMode());
    // An unnamed output gets a temporary name now, to be renamed onto its final name: a link
    // cannot replace what is at a name, a rename can.
    if (!appending_ && tempName_.empty() && LinkTempIn(parentFd_, fd, tempName_) != 0) {
        // tempName_ is cleared so that Discard does not unlink a name that was not made.
        int e = errno;
        tempName_.clear();
        Discard();
        return Sys(e);
    }
    // close() is where some file systems (NFS) report that the data did not reach the disk.
    if (::close(file_.Release()) != 0) {
        int e = errno;
        Discard();
        return Sys(e);
    }
    // An appended file already has its name, so only the folder descriptor is let go.
    if (appending_) {
        CloseParent();
        return {};
    }
    // With mustBeFree, the rename fails with EEXIST when something is at the final name.
    if (RenameIn(parentFd_, tempName_, finalName_, mustBeFree) != 0) {
        int e = errno;
        // Discard removes the temporary, which still has its name after the failed rename.
        Discard();
        if (e == EEXIST) return Err(GuardError::Exists);
        if (e == EISDIR) return Err(GuardError::IsADirectory);
        return Sys(e);
    }
    // After the rename the temporary name belongs to the final file, so clearing it keeps a later
    // Discard from unlinking the result.
    CloseParent();
    return {};
}

// ---- the destination ----

Destination::~Destination() {
    CloseFd(fd_);
}

GuardStatus Destination::Open(const std::string& dir, bool create) {
    CloseFd(fd_);
    // An empty dir means the working folder; trailing slashes go so that DiskPath joins with a
    // single "/".
    path_ = StripTrailingSlashes(dir.empty() ? std::string(".") : dir);
    realPath_.clear();
    if (create && !MakePathAsTyped(path_)) return Sys(errno);
    // fd_ is the anchor every entry walk starts from. O_DIRECTORY fails if a file stands there,
    // and links in the typed path itself are followed.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return Sys(errno);
    // An extraction starts by clearing what killed runs of ours left here (folders below are
    // cleared on the first output made in each).
    RemoveStaleTemps(fd_);
    // realPath_ stays empty if realpath fails, and then every absolute link target is refused as
    // outside.
    if (char* rp = ::realpath(path_.c_str(), nullptr)) {
        realPath_ = rp;
        std::free(rp);
    }
    return {};
}

// A path_ of "/" with "a/b" gives "/a/b"; a path_ of "out" gives "out/a/b".
std::string Destination::DiskPath(const EntryPath& entry) const {
    std::string rel = entry.Relative();
    if (rel.empty()) return path_;
    return path_ == "/" ? "/" + rel : path_ + "/" + rel;
}

// Returns a new descriptor on the folder reached after `count` components, which the caller
// closes, or -1 with status set.
int Destination::OpenDirs(const EntryPath& entry, std::size_t count, bool create,
                          GuardStatus& status) const {
    status = {};
    if (fd_ < 0) {
        status = Err(GuardError::NotOpen);
        return -1;
    }
    // A duplicate is walked, so closing it on the way never closes fd_.
    int cur = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (cur < 0) {
        status = Sys(errno);
        return -1;
    }
    // O_NOFOLLOW refuses a link at any step instead of following it.
    constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (std::size_t i = 0; i < count && i < entry.components.size(); ++i) {
        const std::string& c = entry.components[i];
        int next = ::openat(cur, c.c_str(), kDirFlags);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST means something appeared in between; the open below settles what it is.
            if (::mkdirat(cur, c.c_str(), 0777) != 0 && errno != EEXIST) {
                status = Sys(errno);
                ::close(cur);
                return -1;
            }
            // Opened again with O_NOFOLLOW: if someone put a link there in between, it is
            // refused here rather than followed.
            next = ::openat(cur, c.c_str(), kDirFlags);
        }
        // The failure is named as a link, a file in the way, or errno.
        if (next < 0) {
            status = ClassifyDirFailure(cur, c, errno);
            ::close(cur);
            return -1;
        }
        ::close(cur);
        cur = next;
    }
    return cur;
}

GuardStatus Destination::MakeDirs(const EntryPath& entry, bool includeLast) {
    if (!entry.Ok()) return Err(entry.error);
    std::size_t n = entry.components.size();
    // The last component is a file's name unless includeLast is set or the entry is a folder:
    // "a/b/c" makes only a and a/b.
    if (!(includeLast || entry.directory) && n > 0) --n;
    GuardStatus st;
    int fd = OpenDirs(entry, n, true, st);
    if (fd >= 0) ::close(fd);
    return st;
}

GuardStatus Destination::Stat(const EntryPath& entry, FileInfo& info) const {
    info = FileInfo{};
    if (!entry.Ok()) return Err(entry.error);
    // No components means the destination itself, described from fd_.
    if (entry.components.empty()) {
        if (fd_ < 0) return Err(GuardError::NotOpen);
        return GetFileInfoFd(fd_, info) ? GuardStatus{} : Sys(errno);
    }
    GuardStatus st;
    // The parents are opened without creating them, and a missing one means nothing is at the
    // name.
    int parent = OpenDirs(entry, entry.components.size() - 1, false, st);
    if (parent < 0) {
        // a folder on the way that does not exist yet: nothing is at the name
        if (st.error == GuardError::System && st.sysError == ENOENT) return {};
        return st;
    }
    // errno is saved before close can overwrite it.
    bool ok = GetFileInfoAt(parent, entry.components.back(), info);
    int e = errno;
    ::close(parent);
    return ok ? GuardStatus{} : Sys(e);
}

GuardStatus Destination::CreateOutput(const EntryPath& entry, bool createDirs, OutputFile& out) {
    // Whatever out held before is discarded first.
    out.Discard();
    if (!entry.Ok()) return Err(entry.error);
    if (entry.components.empty()) return Err(GuardError::EmptyName);
    if (entry.directory) return Err(GuardError::IsADirectory);
    GuardStatus st;
    // With createDirs, missing parent folders are made on the way, each reopened with O_NOFOLLOW.
    int parent = OpenDirs(entry, entry.components.size() - 1, createDirs, st);
    if (parent < 0) return st;
    out.appending_ = false;
    out.finalName_ = entry.components.back();
    out.diskPath_ = DiskPath(entry);
    return OpenTempBeside(parent, out.finalName_, out.replaces_, out.file_, out.parentFd_,
                          out.tempName_);
}

GuardStatus Destination::OpenForAppend(const EntryPath& entry, OutputFile& out) {
    out.Discard();
    if (!entry.Ok()) return Err(entry.error);
    if (entry.components.empty()) return Err(GuardError::EmptyName);
    if (entry.directory) return Err(GuardError::IsADirectory);
    GuardStatus st;
    // Appending never creates folders.
    int parent = OpenDirs(entry, entry.components.size() - 1, false, st);
    if (parent < 0) return st;
    const std::string& name = entry.components.back();
    struct stat sb;
    // Links and folders pass this look, so the open below reports them as LinkOnPath or
    // IsADirectory; FIFOs, sockets and devices are refused right away.
    if (::fstatat(parent, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(sb.st_mode) &&
        !S_ISLNK(sb.st_mode) && !S_ISDIR(sb.st_mode)) {
        ::close(parent);
        return Err(GuardError::NotARegularFile);
    }
    // O_NONBLOCK: should a FIFO appear at the name after the look above, the open must not
    // hang on it; it is refused after the open.
    int fd =
        ::openat(parent, name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        ::close(parent);
        if (e == ELOOP) return Err(GuardError::LinkOnPath);
        if (e == EISDIR) return Err(GuardError::IsADirectory);
        // ENXIO comes from a write-only non-blocking open of a FIFO with no reader, or of a
        // socket.
        if (e == ENXIO) return Err(GuardError::NotARegularFile);
        return Sys(e);
    }
    // The look at the open descriptor is what counts; the earlier look by name may be outdated.
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        ::close(parent);
        return Err(GuardError::NotARegularFile);
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    out.file_.Adopt(fd);
    out.parentFd_ = parent;
    out.finalName_ = name;
    out.diskPath_ = DiskPath(entry);
    // replaces_ records that the name existed; appending_ makes Finalize skip the temporary, the
    // rename and the default mode.
    out.replaces_ = true;
    out.appending_ = true;
    return {};
}

// Works on things already on disk, folders included. Unlike Finalize, it reports when setting the
// time or the mode fails, and the later failure wins.
GuardStatus Destination::SetAttributes(const EntryPath& entry, const OutputFile::Finish& finish) {
    if (!entry.Ok()) return Err(entry.error);
    GuardStatus st;
    int fd;
    if (entry.components.empty()) {
        // An empty entry means the destination folder itself.
        fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return Sys(errno);
    } else {
        int parent = OpenDirs(entry, entry.components.size() - 1, false, st);
        if (parent < 0) return st;
        // O_NOFOLLOW keeps the attributes on the named thing itself; a link there is refused with
        // ELOOP.
        fd = ::openat(parent, entry.components.back().c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        int e = errno;
        if (fd < 0) st = e == ELOOP ? Err(GuardError::LinkOnPath) : Sys(e);
        ::close(parent);
        if (fd < 0) return st;
    }
    struct stat sb;
    // Only files and folders get attributes; anything else that opened is refused.
    if (::fstat(fd, &sb) != 0 || !(S_ISREG(sb.st_mode) || S_ISDIR(sb.st_mode))) {
        ::close(fd);
        return Err(GuardError::NotARegularFile);
    }
    if (finish.setTime && !SetFileTimeFd(fd, finish.mtimeSeconds, finish.mtimeNanoseconds))
        st = Sys(errno);
    if (finish.setMode && !SetPermissionsFd(fd, finish.mode)) st = Sys(errno);
    ::close(fd);
    return st;
}

namespace {

// How many links deep a chain of links on disk is followed when a link entry points at one.
constexpr int kMaxLinkChain = 40;

// The target of a link entry, reduced lexically, as the text that will be written: "../" for
// each level it climbs from the link's folder, then the names below (inside: the target's
// components below the destination). An absolute target is reduced likewise and must stay
// below the destination's real path.

GuardStatus ReduceLinkTarget(const EntryPath& link, std::string_view target,
                             const std::string& realDest, std::string& text,
                             std::vector<std::string>& inside) {
    if (!link.Ok()) return Err(link.error);
    if (link.components.empty() || link.directory) return Err(GuardError::EmptyName);
    if (target.find('\0') != std::string_view::npos) return Err(GuardError::NulInName);
    if (target.empty()) return Err(GuardError::EmptyName);
    // An absolute target is reduced with ".." stopping at the root, then must begin with the real
    // destination's components. With realDest "/home/u/out", target "/home/u/out/x/../y" gives
    // text "/home/u/out/y" and inside {"y"}.
    if (IsSep(target[0])) {
        std::vector<std::string> abs;
        for (std::string& c : SplitComponents(target)) {
            if (c == ".") continue;
            if (c == "..") {
                if (!abs.empty()) abs.pop_back();
                continue;
            }
            abs.push_back(std::move(c));
        }
        std::vector<std::string> root = SplitComponents(realDest);
        // An empty realDest means the real path is unknown, so no absolute target can be shown to
        // lie inside.
        if (realDest.empty() || abs.size() < root.size()) return Err(GuardError::LinkTargetOutside);
        for (std::size_t i = 0; i < root.size(); ++i)
            if (abs[i] != root[i]) return Err(GuardError::LinkTargetOutside);
        text = "/" + Join(abs);
        inside.assign(abs.begin() + static_cast<std::ptrdiff_t>(root.size()), abs.end());
        return {};
    }
    // Start in the link's own folder.
    std::vector<std::string> stack(link.components.begin(), link.components.end() - 1);
    // base is the depth of the link's own folder, and floor tracks the shallowest level reached,
    // which sets how many "../" the text needs.
    const std::size_t base = stack.size();
    std::size_t floor = base;
    for (std::string& c : SplitComponents(target)) {
        if (c == ".") continue;
        if (c == "..") {
            // Climbing above the destination is refused.
            if (stack.empty()) return Err(GuardError::LinkTargetOutside);
            stack.pop_back();
            if (stack.size() < floor) floor = stack.size();
            continue;
        }
        stack.push_back(std::move(c));
    }
    text.clear();
    // For link "a/b/l" and target "../c/./d": the stack goes {a,b} to {a}, so floor becomes 1,
    // then {a,c,d}. The text is "../c/d" and inside is {a,c,d}.
    for (std::size_t i = floor; i < base; ++i)
        text += "../";
    text += Join(stack, floor);
    // A target that reduces to the link's own folder, such as "x/..", is written as ".".
    if (text.empty()) text = ".";
    // Drops the slash left when only climbing remains: link "a/b/l" with target "../.." gives
    // "../.." rather than "../../".
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    inside = std::move(stack);
    return {};
}

} // namespace

GuardStatus Destination::CheckNoLinkOnWay(const std::vector<std::string>& components,
                                          int depth) const {
    // Walks the target's components from the destination without following anything. A missing
    // component or a non-folder ends the walk without error.
    if (fd_ < 0) return Err(GuardError::NotOpen);
    int cur = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (cur < 0) return Sys(errno);
    GuardStatus st;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string& c = components[i];
        struct stat sb;
        if (::fstatat(cur, c.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) break; // missing: fine
        // A link met on the way ends the walk as LinkThroughLink unless the block below clears it.
        if (S_ISLNK(sb.st_mode)) {
            st = Err(GuardError::LinkThroughLink);
            // A link as the last component is judged by reducing its own target as if it were a
            // link entry at that spot and checking that in turn, up to depth levels; at depth 0 it
            // stays refused.
            if (i + 1 == components.size() && depth > 0) {
                // The target is itself a link: it may point on only where a link entry could.
                char buf[4096];
                const ssize_t n = ::readlinkat(cur, c.c_str(), buf, sizeof buf);
                // A target that fills buf may be cut short, so it stays refused.
                if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) {
                    EntryPath at;
                    at.components = components;
                    std::string text;
                    std::vector<std::string> next;
                    st = ReduceLinkTarget(at, std::string_view(buf, static_cast<std::size_t>(n)),
                                          realPath_, text, next);
                    if (st) st = CheckNoLinkOnWay(next, depth - 1);
                    // A chained link that leads outside is reported as LinkThroughLink, since it
                    // is the link on disk that points out.
                    if (!st && st.error == GuardError::LinkTargetOutside)
                        st = Err(GuardError::LinkThroughLink);
                }
            }
            break;
        }
        if (!S_ISDIR(sb.st_mode)) break;
        // O_NOFOLLOW turns a link swapped in after the fstatat into ELOOP.
        const int next = ::openat(cur, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            st = errno == ELOOP ? Err(GuardError::LinkThroughLink) : Sys(errno);
            break;
        }
        ::close(cur);
        cur = next;
    }
    ::close(cur);
    return st;
}

// Runs the same target checks as CreateSymlink without writing anything.
GuardStatus Destination::CheckLinkTarget(const EntryPath& link, std::string_view target) const {
    std::string text;
    std::vector<std::string> inside;
    if (GuardStatus s = ReduceLinkTarget(link, target, realPath_, text, inside); !s) return s;
    return CheckNoLinkOnWay(inside, kMaxLinkChain);
}

GuardStatus Destination::CreateSymlink(const EntryPath& link, std::string_view target,
                                       bool createDirs, bool replace) {
    // The link is written with its reduced target, so that what is on disk means exactly
    // what was checked: "a/../../x" could otherwise climb out through a link named "a".
    std::string text;
    std::vector<std::string> inside;
    if (GuardStatus s = ReduceLinkTarget(link, target, realPath_, text, inside); !s) return s;
    if (GuardStatus s = CheckNoLinkOnWay(inside, kMaxLinkChain); !s) return s;
    GuardStatus st;
    // Parent folders are opened only after the target has passed both checks.
    int parent = OpenDirs(link, link.components.size() - 1, createDirs, st);
    if (parent < 0) return st;
    const std::string& name = link.components.back();
    struct stat sb;
    // A folder at the name is never replaced, and anything else only when replace is set.
    if (::fstatat(parent, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(sb.st_mode))
            st = Err(GuardError::IsADirectory);
        else if (!replace)
            st = Err(GuardError::Exists);
    }
    std::string temp;
    // The link is made under a fresh name from OwnedTempName and renamed onto the final name, so
    // the switch happens in one rename; up to 100 names are tried while each is taken.
    if (st) {
        // EEXIST stays the result if all 100 names are taken.
        st = Sys(EEXIST);
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp = OwnedTempName();
            if (::symlinkat(text.c_str(), parent, temp.c_str()) == 0) {
                st = {};
                break;
            }
            if (errno != EEXIST) {
                st = Sys(errno);
                break;
            }
        }
        // With replace unset, the rename refuses an occupied name; on failure the temporary link
        // is removed.
        if (st && RenameIn(parent, temp, name, !replace) != 0) {
            int e = errno;
            ::unlinkat(parent, temp.c_str(), 0);
            st = e == EEXIST   ? Err(GuardError::Exists)
                 : e == EISDIR ? Err(GuardError::IsADirectory)
                               : Sys(e);
        }
    }
    ::close(parent);
    return st;
}

// Writes to a path given directly, not below a Destination. The folder part is opened as typed,
// links included, and only the final name goes through the temporary and the rename.
GuardStatus CreateOutputAt(const std::string& diskPath, bool createDirs, OutputFile& out) {
    out.Discard();
    if (diskPath.find('\0') != std::string::npos) return Err(GuardError::NulInName);
    std::string path = diskPath;
    if (path.empty() || path.back() == '/') return Err(GuardError::EmptyName);
    std::size_t slash = path.rfind('/');
    // "out.bin" gives dir "." and name "out.bin"; "/x" gives "/" and "x"; "a/b/c" gives "a/b" and
    // "c".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "." and ".." name folders, never a file to write.
    if (name == "." || name == "..") return Err(GuardError::IsADirectory);
    if (createDirs && !MakePathAsTyped(dir)) return Sys(errno);
    int parent = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return Sys(errno);
    // RemoveStaleTemps runs on this folder as Destination::Open runs it on its own.
    RemoveStaleTemps(parent);
    out.appending_ = false;
    out.finalName_ = name;
    out.diskPath_ = diskPath;
    return OpenTempBeside(parent, name, out.replaces_, out.file_, out.parentFd_, out.tempName_);
}

} // namespace orvex::platform
