// Replacing an archive file with a rewritten one, so that it is either the old archive or the
// complete new one and never anything in between.
//
// The archive's path is resolved first (a link is followed to the file it names, and the link
// stays a link). The new archive is written to a temporary file in the folder of that file
// (unnamed where the file system allows, see OpenTempIn, and named just before the rename), so
// that rename(2) can put it in place in one step; it gets the old archive's permission bits,
// and its owner and group where the system permits, or 0666 & ~umask for a new archive. It is
// flushed to the disk, renamed over the old file, and the folder is flushed so that the rename
// itself survives a crash. Until the rename the old archive is not touched; on any failure or
// cancel the temporary file is removed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/fileinfo.h"
#include "platform/tempdir.h"

namespace orvex::platform {

// The steps in order; a failure can be injected at each one.
enum class ReplaceStep {
    Resolve,    // find the file the archive's path names
    CreateTemp, // make the temporary file beside it
    Write,      // each write into the temporary file
    SetMode,    // owner, group and permission bits
    Sync,       // flush the temporary file
    Rename,     // rename it over the archive
    SyncFolder, // flush the folder (after the rename; see Commit)
};

std::string_view ReplaceStepName(ReplaceStep s);

// The file an archive path names: links are followed (also a link whose target does not
// exist yet, which names the file to be made), folders resolved to their real path. Empty,
// with errno set, when the folder does not exist or the path names a folder.
std::string ResolveArchivePath(const std::string& archivePath);

class ArchiveReplacement {
public:
    ArchiveReplacement() = default;
    // Removes the temporary file unless Commit succeeded.
    ~ArchiveReplacement();
    ArchiveReplacement(const ArchiveReplacement&) = delete;
    ArchiveReplacement& operator=(const ArchiveReplacement&) = delete;

    // Resolves the archive's path and opens the temporary file. False on failure (see
    // FailedStep and Error); nothing on disk has changed then.
    bool Begin(const std::string& archivePath);
    bool IsOpen() const { return temp_.IsOpen(); }

    // The temporary file, for everything except writing.
    std::int64_t Read(void* buf, std::int64_t n) { return temp_.Stream().Read(buf, n); }
    std::int64_t Seek(std::int64_t offset, int whence) {
        return temp_.Stream().Seek(offset, whence);
    }
    std::int64_t Size() { return temp_.Stream().Size(); }
    bool Truncate(std::int64_t size) { return temp_.Stream().Truncate(size); }
    // Writes all n bytes; false on failure (DiskFull tells a full disk apart).
    bool Write(const void* buf, std::int64_t n);

    // Gives the temporary file the old archive's mode (and owner), flushes it and renames it
    // over the archive. False on failure, with the old archive untouched and the temporary
    // file removed. A failed flush of the folder after the rename cannot undo the rename: the
    // new archive is in place, Commit answers true and FolderSyncFailed() tells.
    bool Commit();
    // Removes the temporary file; the archive stays as it was.
    void Abort();

    // The file that is (or will be) replaced, after links.
    const std::string& TargetPath() const { return target_; }
    // The temporary file's path (for an unnamed one, the name it gets at the commit).
    const std::string& TempPath() const { return temp_.Path(); }
    bool Committed() const { return committed_; }
    // Whether an archive existed at the target when Begin ran.
    bool Existed() const { return old_.Exists(); }

    // The step that failed and its errno.
    ReplaceStep FailedStep() const { return failedStep_; }
    int Error() const { return error_; }
    bool Failed() const { return error_ != 0; }
    bool DiskFull() const;
    bool FolderSyncFailed() const { return folderSyncFailed_; }
    // "<step>: <system message>", for a message to the user.
    std::string ErrorText() const;

    // For tests: called before each step; a nonzero answer makes the step fail with that
    // errno as if the system had refused it (ENOSPC for a full disk, EIO, ...).
    std::function<int(ReplaceStep)> FailAt;

private:
    bool Fail(ReplaceStep step, int err);
    int Injected(ReplaceStep step);

    std::string target_;
    FileInfo old_;
    TempFile temp_;
    bool committed_ = false;
    bool folderSyncFailed_ = false;
    ReplaceStep failedStep_ = ReplaceStep::Resolve;
    int error_ = 0;
};

// Copies the file source over archivePath through an ArchiveReplacement: afterwards
// archivePath is either what it was or a complete copy with the old file's mode and owner.
// Empty on success, else the reason for a message ("<step>: <system message>").
std::string CopyFileThroughReplacement(const std::string& source, const std::string& archivePath);

} // namespace orvex::platform
