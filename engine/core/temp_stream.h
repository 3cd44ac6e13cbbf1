// Temporary outputs: where a writer builds a new or rewritten archive until it replaces the
// archive file. The file form writes beside the archive and moves into place with one rename;
// the memory form keeps the bytes in memory and writes them out the same way at release.
// Either way the archive is the old one or the complete new one, never a part.
#pragma once

#include <functional>
#include <string>

#include "engine/core/stream.h"
#include "engine/core/tslConsts.h"
#include "platform/replace.h"

namespace orvex {

class TZipCommon;

// What a temporary output reaches in the component that owns it: its temp-move events, its
// error report and its cancel flag. The component binds itself as the events' sender.
struct TTempOwner {
    // May set cancel: the archive is then left as it was.
    std::function<void(const std::string& Archive, const std::string& TempFileName, bool& Cancel)>
        OnTmpFileMoveBegin;
    std::function<void(const std::string& Archive)> OnTmpFileMoveEnd;
    // A failure of the move, as an engine error code and the archive's name.
    std::function<void(int ECode, const std::string& FileName)> OnError;
    const bool* Cancel = nullptr;
};

// The owner events of a component: its temp-move events, RaiseErrorStr and its Cancel flag.
// The component must outlive the output.
TTempOwner TempOwnerOf(TZipCommon& Owner);

// The move-end event fires only for archives larger than this.
inline constexpr Int64 kMoveEndThreshold = 65536;

// The temporary folder: TempDir when it names an existing folder, else the process's private
// temporary folder (mode 0700). The answer ends in "/"; empty when no folder is usable.
std::string GetTempDir(const std::string& TempDir);

enum class TTempMode {
    Create,        // a new temporary output that replaces the named archive on Release
    OpenRead,      // the named file itself, read-only; nothing moves on Release
    OpenReadWrite, // the named file itself, read-write; nothing moves on Release
};

class TTempFileStream : public TStream32 {
public:
    TTempFileStream(const std::string& FileName, TTempMode Mode, TTempOwner Owner = {});
    // Without a successful Release a temporary output is discarded: the archive stays as it was.
    ~TTempFileStream() override;

    bool IsOpen() const;
    // The archive the output is for (after links, in create mode).
    const std::string& NewFileName() const { return newFileName_; }
    // The temporary file beside it (create mode); the named file otherwise.
    const std::string& TempFileName() const { return tempFileName_; }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, int origin) override;
    std::int64_t Size() override;
    bool Truncate(std::int64_t size);

    // Create mode: when the owner's operation was cancelled, or the move-begin event cancels,
    // the temporary file is removed and the archive is untouched (answer false). Otherwise the
    // temporary file replaces the archive; a failure is reported through the owner
    // (kErrDiskFull for a full disk, kErrCreating when the output could not be made,
    // kErrWriting otherwise) and answered false, the archive untouched. Other modes: closes the
    // file and answers true.
    bool Release();
    // The engine code of the last failure, 0 when none.
    int LastError() const { return lastError_; }
    bool Released() const { return released_; }

    // For tests: the replacement underneath (to inject failures before its steps).
    platform::ArchiveReplacement& Replacement() { return replacement_; }

private:
    TTempMode mode_;
    TTempOwner owner_;
    std::string newFileName_;
    std::string tempFileName_;
    platform::ArchiveReplacement replacement_;
    platform::File plain_;
    bool released_ = false;
    int lastError_ = 0;
};

class TTempMemStream : public TMemoryStream32 {
public:
    TTempMemStream(const std::string& FileName, TTempMode Mode, TTempOwner Owner = {});

    const std::string& NewFileName() const { return newFileName_; }
    // "NoName": the memory form has no file of its own.
    const std::string& TempFileName() const { return tempFileName_; }

    // Create mode: as TTempFileStream::Release, with the memory contents as the new archive.
    // Other modes: nothing moves; answers true.
    bool Release();
    int LastError() const { return lastError_; }

    // For tests: consulted before each step of the replacement (see ArchiveReplacement).
    std::function<int(platform::ReplaceStep)> FailAt;

private:
    TTempMode mode_;
    TTempOwner owner_;
    std::string newFileName_;
    std::string tempFileName_ = "NoName";
    bool released_ = false;
    int lastError_ = 0;
};

} // namespace orvex
