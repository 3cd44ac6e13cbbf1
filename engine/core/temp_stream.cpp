/*
 * Implements the temporary outputs a writer builds an archive in. In create mode the file form
 * passes every stream call to a platform::ArchiveReplacement and, at Release, hands it to
 * MoveIntoPlace, which fires the owner's move-begin event and then commits or aborts. The open
 * modes use a plain platform::File and move nothing. The memory form collects bytes in its
 * TMemoryStream32 base and opens a replacement only at Release, writing the whole buffer and then
 * going through the same MoveIntoPlace. CodeFor turns failures into engine codes, which are
 * reported through the owner's OnError.
 */
#include "engine/core/temp_stream.h"

#include "engine/core/zip_common.h"
#include "platform/tempdir.h"

namespace orvex {

namespace {

// Maps a failed replacement to an engine code. A full disk takes precedence over the failed step;
// a failure while resolving or creating the temporary answers kErrCreating, and any later step
// answers kErrWriting.
int CodeFor(const platform::ArchiveReplacement& r) {
    if (r.DiskFull()) return kErrDiskFull;
    switch (r.FailedStep()) {
    case platform::ReplaceStep::Resolve:
    case platform::ReplaceStep::CreateTemp:
        return kErrCreating;
    default:
        return kErrWriting;
    }
}

// A null Cancel pointer means the owner offers no cancel flag, which is read as not cancelled.
bool Cancelled(const TTempOwner& o) {
    return o.Cancel && *o.Cancel;
}

// The shared tail of both releases: the move-begin event, then the replacement's commit.
// Answers 0 on success, -1 when cancelled, else the engine code of the failure.
int MoveIntoPlace(const TTempOwner& owner, platform::ArchiveReplacement& r,
                  const std::string& archive, const std::string& tempName, Int64 size) {
    // cancel starts false, so a handler that leaves it alone lets the move go ahead; after the
    // event the owner's flag is also checked, and either one aborts the replacement.
    bool cancel = false;
    if (owner.OnTmpFileMoveBegin) owner.OnTmpFileMoveBegin(archive, tempName, cancel);
    if (cancel || Cancelled(owner)) {
        r.Abort();
        return -1;
    }
    // On a failed commit the code is both reported to the owner and returned, so Release can
    // record it in lastError_.
    if (!r.Commit()) {
        int code = CodeFor(r);
        if (owner.OnError) owner.OnError(code, archive);
        return code;
    }
    // Outputs of 65536 bytes or less skip the move-end event, so a 65536-byte archive gets only
    // move-begin while a 65537-byte one gets both.
    if (size > kMoveEndThreshold && owner.OnTmpFileMoveEnd) owner.OnTmpFileMoveEnd(archive);
    return 0;
}

} // namespace

std::string GetTempDir(const std::string& TempDir) {
    return platform::ResolveTempDir(TempDir);
}

// Each lambda captures Owner by reference, so the component must outlive the returned record;
// errors reach RaiseErrorStr with empty extended-message and volume strings.
TTempOwner TempOwnerOf(TZipCommon& Owner) {
    TTempOwner o;
    o.OnTmpFileMoveBegin = [&Owner](const std::string& archive, const std::string& temp,
                                    bool& cancel) {
        Owner.TmpFileMoveBegin(archive, temp, cancel);
    };
    o.OnTmpFileMoveEnd = [&Owner](const std::string&) { Owner.TmpFileMoveEnd(); };
    o.OnError = [&Owner](int code, const std::string& fileName) {
        Owner.RaiseErrorStr(fileName, "", "", code);
    };
    o.Cancel = Owner.CancelFlag();
    return o;
}

// ---- TTempFileStream ----

TTempFileStream::TTempFileStream(const std::string& FileName, TTempMode Mode, TTempOwner Owner)
    : mode_(Mode), owner_(std::move(Owner)), newFileName_(FileName) {
    // Create mode opens no file of its own. On success both names take the replacement's paths; on
    // failure only lastError_ is set, and IsOpen answers from the replacement. The open modes use
    // the named file directly under both names.
    switch (mode_) {
    case TTempMode::Create:
        if (replacement_.Begin(FileName)) {
            newFileName_ = replacement_.TargetPath();
            tempFileName_ = replacement_.TempPath();
        } else {
            lastError_ = CodeFor(replacement_);
        }
        break;
    case TTempMode::OpenRead:
    case TTempMode::OpenReadWrite:
        tempFileName_ = FileName;
        plain_.Open(FileName, mode_ == TTempMode::OpenRead ? platform::File::Mode::Read
                                                           : platform::File::Mode::ReadWrite);
        break;
    }
}

TTempFileStream::~TTempFileStream() {
    // A Create-mode output that was never released is aborted here, leaving the archive as it was.
    if (!released_) replacement_.Abort();
}

bool TTempFileStream::IsOpen() const {
    return mode_ == TTempMode::Create ? replacement_.IsOpen() : plain_.IsOpen();
}

std::int64_t TTempFileStream::Read(void* buffer, std::int64_t count) {
    return mode_ == TTempMode::Create ? replacement_.Read(buffer, count)
                                      : plain_.Read(buffer, count);
}

std::int64_t TTempFileStream::Write(const void* buffer, std::int64_t count) {
    // A zero or negative count writes nothing; otherwise the platform call's bool becomes all or
    // nothing, either count bytes or 0.
    if (count <= 0) return 0;
    if (mode_ == TTempMode::Create) return replacement_.Write(buffer, count) ? count : 0;
    return plain_.Write(buffer, count) ? count : 0;
}

std::int64_t TTempFileStream::Seek(std::int64_t offset, int origin) {
    return mode_ == TTempMode::Create ? replacement_.Seek(offset, origin)
                                      : plain_.Seek(offset, origin);
}

std::int64_t TTempFileStream::Size() {
    return mode_ == TTempMode::Create ? replacement_.Size() : plain_.Size();
}

bool TTempFileStream::Truncate(std::int64_t size) {
    return mode_ == TTempMode::Create ? replacement_.Truncate(size) : plain_.Truncate(size);
}

bool TTempFileStream::Release() {
    // A repeated call does no work and answers from the recorded error code.
    if (released_) return lastError_ == 0;
    released_ = true;
    // Open modes only close the file; nothing is moved, and the answer is true.
    if (mode_ != TTempMode::Create) {
        plain_.Close();
        return true;
    }
    // A cancel seen before the move discards the temporary output without calling OnError or
    // setting lastError_.
    if (Cancelled(owner_)) {
        replacement_.Abort();
        return false;
    }
    if (replacement_.Failed() || !replacement_.IsOpen()) {
        // An earlier write failed (the temporary file is already gone) or it never opened.
        if (lastError_ == 0) lastError_ = CodeFor(replacement_);
        if (owner_.OnError) owner_.OnError(lastError_, newFileName_);
        replacement_.Abort();
        return false;
    }
    // The size is read before MoveIntoPlace commits; it only decides whether the move-end event
    // fires.
    const Int64 size = replacement_.Size();
    int rc = MoveIntoPlace(owner_, replacement_, newFileName_, tempFileName_, size);
    // Only a positive engine code is kept; the -1 of a cancel leaves lastError_ unchanged while
    // the answer is still false.
    if (rc > 0) lastError_ = rc;
    return rc == 0;
}

// ---- TTempMemStream ----

TTempMemStream::TTempMemStream(const std::string& FileName, TTempMode Mode, TTempOwner Owner)
    : mode_(Mode), owner_(std::move(Owner)), newFileName_(FileName) {
    // Create mode keeps the "NoName" default for tempFileName_; open modes point it at the named
    // file.
    if (mode_ != TTempMode::Create) tempFileName_ = FileName;
}

// Unlike the file form, the replacement exists only during this call: Begin, then one write of the
// whole buffer, then the shared move.
bool TTempMemStream::Release() {
    if (released_) return lastError_ == 0;
    released_ = true;
    if (mode_ != TTempMode::Create) return true;
    if (Cancelled(owner_)) return false;
    platform::ArchiveReplacement r;
    // FailAt is handed to the local replacement so tests can inject failures into its steps.
    r.FailAt = FailAt;
    if (!r.Begin(newFileName_) || !r.Write(Data().data(), Size())) {
        lastError_ = CodeFor(r);
        if (owner_.OnError) owner_.OnError(lastError_, newFileName_);
        return false;
    }
    // The resolved target path replaces the requested name before the move, so the events and
    // errors carry that name.
    newFileName_ = r.TargetPath();
    int rc = MoveIntoPlace(owner_, r, newFileName_, tempFileName_, Size());
    if (rc > 0) lastError_ = rc;
    return rc == 0;
}

} // namespace orvex
