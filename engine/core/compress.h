// TCompressClass: what every archive writer shares. Adding, refreshing, moving, deleting and
// listing are runs of one pipeline:
//
//   the old archive's entries are read into the header list (every one to be copied),
//   the files to take in are found on disk and merged into the list by stored name,
//   a complete new archive is written into a temporary file beside the archive
//     (old entries copied byte for byte, new ones packed), and
//   the temporary file replaces the archive in one rename, only when everything succeeded.
//
// A format writer supplies the hooks: reading the old directory (ArcToList), packing one file
// (PackFile), copying one old entry (CopyCompressedData) and the trailing structures
// (doCleanUp).
//
// Failure rules. An entry that fails to pack is cut out of the output again (the output goes
// back to where the entry began) and counted in FailedCount; when it was to replace an old
// entry, that old entry is copied at its place instead, so a failed refresh never loses what
// the archive held. An old entry that cannot be copied, a write error, or a failed replacement
// stops the run with the archive untouched. After a move the source files are deleted only
// once the new archive is in place and holds them, and only when they are still the files
// that were packed.
//
// Every run that changes an archive (and every comment save) holds the archive's advisory lock
// from before the archive is read until it has been replaced, so that two runs on one archive
// take turns: the second waits (OnArchiveBusy) or stops without changing anything.
//
// Names are compared byte for byte (case-sensitively): "README" and "readme" are two entries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/stream.h"
#include "engine/core/tslConsts.h"
#include "engine/core/zip_common.h"
#include "platform/archive_lock.h"
#include "platform/fileinfo.h"
#include "platform/replace.h"

namespace orvex {

// Size, date and attributes of an entry or of a file on disk, as the merge step compares them.
struct THeaderInfo {
    Int64 uSize = 0;
    Int64 PSize = 0;
    DWord Date = 0; // DOS date-time
    DWord Attr = 0; // external attributes as the format stores them
};

// One item of the header list: an entry of the new archive.
struct TCompressFileInfo {
    // The name the entry is stored under, archive form ("\" separators, folders end in "\").
    // For a renamed old entry it is the new name.
    std::string FileName;
    THeaderStatus Status = hsCopy;
    TAge Age = aOld;
    // Old entries: where the entry's header and data are in the old archive.
    Int64 Offset = 0;
    Int64 OffsetToData = 0;
    bool EncryptedHeader = false;
    TEncryptionMethod EncryptionMethodRec = emNone;
    ByteString FileComment;
    bool FileCommentChanged = false;
    THeaderInfo Info;
    // New entries: the file on disk and what it was when it was found.
    std::string SourcePath;
    platform::FileInfo Source;
    bool Directory = false;
    // An old entry that goes into the archive at this item's place when this item's file cannot
    // be packed (the entry the file was to replace); -1 when there is none.
    int Fallback = -1;
    // Set by the run: the file was packed into the new archive.
    bool Packed = false;
};

// The header list: the entries of the new archive in order, found by stored name.
class TCompressHeaderObj {
public:
    // Appends an item and returns its index. Items of the old archive come first.
    int AddItem(TAge Age, TCompressFileInfo InRec);
    int FileCount() const { return static_cast<int>(items_.size()); }
    // The entries that came from the old archive (indices 0 .. ExistingFilesCount - 1).
    int ExistingFilesCount() const { return existing_; }
    TCompressFileInfo& FileLocationData(int Index) { return items_.at(Index); }
    const TCompressFileInfo& FileLocationData(int Index) const { return items_.at(Index); }
    // The item that holds a stored name (the latest one given that name), -1 when none.
    int Find(std::string_view name) const;
    // Gives an item another stored name.
    void Rename(int Index, const std::string& newName);
    // An entry comment was changed through SetFileComment.
    bool FileCommentChanged = false;

    void CLEAR_LIST();
    void DONE() { CLEAR_LIST(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::vector<TCompressFileInfo> items_;
    std::unordered_map<std::string, int, Hash, std::equal_to<>> byName_;
    int existing_ = 0;
};

// OnGetVolumeSize of a writer that writes volumes: VolumeSize comes in as 0 (one file); a
// non-zero answer writes volumes of that many bytes; Cancel stops the run.
using TOnGetVolumeSize = std::function<void(Sender, Int64& VolumeSize, bool& Cancel)>;

// OnCreateDirectory of a writer: may veto making the archive's folder.
using TOnCreateArchiveDir =
    std::function<void(Sender, const std::string& Directory, bool& CreateDirectory)>;

class TCompressClass : public TZipCommon {
public:
    explicit TCompressClass(std::shared_ptr<platform::DiskManager> disks = nullptr);
    ~TCompressClass() override;

    // The archive to write. It need not exist: a missing one is created (ArchiveFile() stays
    // empty for a missing file; ArchiveName() is what was set).
    void SetArchiveFile(const std::string& name) override;
    const std::string& ArchiveName() const { return archiveName_; }
    // Where the last run wrote the archive: ArchiveName(), with the default extension added
    // and in the folder OnLimitedUser chose when the named one could not be written.
    const std::string& WrittenArchive() const {
        return runArchive_.empty() ? archiveName_ : runArchive_;
    }

    // ---- settings (FileSpec, ExcludeSpec, RecurseDirs, IncludeHiddenDirs, StoredDirNames,
    // Attributes, AttributesEx, CompressMethod, DeflateType, StoreFilesOfType, DateAttribute,
    // TempDir, StreamType, EncryptionMethod and Password live in TZipCommon) ----

    TSwitch Switch = swAdd;
    bool StoreEmptySubDirs = false;
    // Local and central headers enciphered with the header keys, for the formats that can
    // encipher them (ZIP's "PL" records); other writers ignore it.
    bool EncryptHeaders = false;
    // Given to an archive name without an extension (".zip").
    std::string DefaultExt;
    TDeleteOptions DeleteOptions = doFinal;
    // After a move, re-read the new archive and delete only the sources it lists.
    bool VerifyBeforeDelete = false;
    std::string RootDir;
    TRelativeDir RelativeDir = byItem;
    bool ScanDiskForFiles = true;
    // The base folder of the Explorer-style name modes.
    std::string DefaultDir;
    // Disk paths taken exactly as named (files, or folders as folder entries), without masks
    // and without scanning, in addition to what the scan of FileSpec finds. A name that holds
    // "*" or "?" names only itself here.
    std::vector<std::string> LiteralFiles;
    // Workers that compress at the same time, for writers that can; 0: one per core.
    int Workers = 0;
    // swDelete: decides which stored names (archive form) are deleted, instead of FileSpec.
    std::function<bool(const std::string& Name)> EntryFilter;

    // ---- events ----

    TOnRead OnRead;
    TOnScanFileEvent OnFileScanStatus;
    TOnRecurseDir OnRecurseDir;
    TOnReplaceFile OnReplaceFile;
    TOnRenameDupeFile OnRenameDupeFile;
    TOnDeleteFile OnDeleteFile;
    TOnNonWriteableArchive OnNonWriteableArchive;
    TOnCreateArchiveDir OnCreateDirectory;
    // Asked by writers that can write a new archive as volumes, before it is written.
    TOnGetVolumeSize OnGetVolumeSize;
    // A symbolic link met by the scan or named in LiteralFiles: links are never packed (their
    // target is not read, a linked folder not entered).
    std::function<void(Sender, const std::string& Path)> OnLinkLeftOut;

    // Another run holds the archive's lock: it is changing the archive. Wait = true waits until
    // it lets go; false (the answer without a handler) stops this run unchanged, reported as
    // kErrNotAccessible, with ArchiveBusy set.
    std::function<void(Sender, const std::string& Archive, bool& Wait)> OnArchiveBusy;

    // ---- run-time state ----

    // The last run (or LockArchive) stopped because another run held the archive.
    bool ArchiveBusy = false;

    bool isNewArchive = false;
    int Count = 0;
    int FilesCompressed = 0;
    int FilesDeleted = 0;
    // New entries that could not be packed (each reported through OnError).
    int FailedCount = 0;
    // The new archive replaced the old one (or was created) in this run.
    bool CopySuccess = false;
    // Sources of a move that are deleted once the new archive holds them.
    std::vector<std::string> FilesToDeleteList;
    TCompressHeaderObj HeadObj;

    // Whether this writer changes an existing archive of type t.
    virtual bool CanUpdate(TArcType t) const = 0;

    // ---- the comment object (archive and entry comments) ----
    //
    // Lives from CommentObjInit to CommentObjDone. Writers whose format has no comments keep
    // these answers: nothing loads, nothing can be stored.

    // Whether the format keeps an archive comment and entry comments this writer edits.
    virtual bool HasComments() const { return false; }
    // Reads the bound archive's entries and comments; answers the number of entries, -1 when
    // they cannot be read.
    virtual int CommentObjInit() { return -1; }
    // The stored name (archive form) and comment of entry Index; false for a bad index.
    virtual bool GetFileComment(int Index, std::string& FileName, ByteString& Comment) const;
    // Replaces entry Index's comment. False for a bad index or a comment that cannot be stored.
    virtual bool SetFileComment(int Index, const ByteString& Comment);
    // The archive comment as stored.
    virtual const ByteString& ReadComment() const;
    // Sets the archive comment (for CommentObjDone). False when it cannot be stored.
    virtual bool WriteComment(const ByteString& Comment);
    // Whether a comment of this text can be stored.
    virtual bool CanStoreComment(const ByteString& Comment) const;
    virtual bool CommentsChanged() const { return false; }
    // Saves the changes when Save is true. True when nothing needed saving or everything was
    // saved.
    virtual bool CommentObjDone(bool Save);

    // Takes the bound archive's lock now and holds it until UnlockArchive (or the writer's end),
    // so that reading the comments (CommentObjInit) and saving them are one turn. Runs and
    // comment saves take the lock themselves when it is not held. False (reported) when another
    // run holds it and this one does not wait, or when it cannot be taken.
    bool LockArchive();
    void UnlockArchive();

    // Runs the pipeline for Switch. Answers the number of entries packed (FilesDeleted for
    // swDelete, the number of entries for swRead); 0 when cancelled or when the archive could
    // not be replaced.
    int Compress();

    // For tests: consulted before each step of the archive replacement (see
    // platform::ArchiveReplacement::FailAt).
    std::function<int(platform::ReplaceStep)> ReplaceFailAt;

protected:
    // ---- format hooks ----

    // Reads the old archive's entries into HeadObj (Age aOld, status hsCopy) and sets the
    // size of what comes before the first entry (SetStubSize). Throws E_RAISE when the
    // directory cannot be read.
    virtual void ArcToList(TStream32& arc) = 0;
    // Packs item Index's file at the output's position. False when the file could not be
    // packed (reported through OnError); the framework then cuts the output back. Throws
    // E_RAISE for errors that stop the run (a failed write).
    virtual bool PackFile(TStream32& out, int Index) = 0;
    // Copies old item Index (status hsCopy, or hsRename: under its new FileName, with its
    // FileComment) at the output's position. Throws E_RAISE when it cannot be copied whole.
    virtual void CopyCompressedData(TStream32& arc, TStream32& out, int Index) = 0;
    // Writes the trailing structures (for ZIP the central directory and the end record) for
    // every entry written; also used when no entry is left.
    virtual void doCleanUp(TStream32& out) = 0;
    virtual void doFinish() {}
    // Fills Entry from item Index for OnRead (swRead).
    virtual void FillReadEntry(int Index) = 0;
    // Forgets per-run format state (called before each run).
    virtual void ResetFormatState() {}
    // Whether a method and encryption can be written; false stops the run (reported).
    virtual bool CheckSettings() { return true; }
    // The archive a run that writes is about to use (the default extension added): a writer
    // may change it (the first of a set of volumes). False stops the run.
    virtual bool PrepareArchiveName(std::string& /*name*/) { return true; }

    // ---- services for writers ----

    // What comes before the first entry of the old archive and is copied to the output first.
    void SetStubSize(Int64 size) { stubSize_ = size; }
    // The stored name of a file (disk path, "/" separators) in archive form, by
    // StoredDirNames, the root folder of the run and DefaultDir.
    std::string StoredName(const std::string& path, bool directory) const;
    // The attribute word the writer stores for a file (Unix mode in the high 16 bits, DOS
    // bits in the low byte).
    static DWord ExternalAttributes(const platform::FileInfo& info, bool directory);
    // Progress of the entry being written: bytes done of its total.
    void EntryProgress(Int64 done, Int64 total);
    // Whether the run is cancelled.
    bool Cancelled() const { return Cancel; }
    // Writes all of data or throws E_RAISE kErrWriting (kErrDiskFull when the disk is full).
    void WriteOut(TStream32& out, const void* data, Int64 size);
    // The current run's output (the buffered temporary file), for writers that rewrite.
    TStream32* RunOutput() { return output_; }

    // Runs a complete rewrite of the archive from HeadObj as it stands (used by comment edits):
    // every item is copied, the temporary output replaces the archive. True on success.
    bool RewriteArchive();
    // Reads the archive's entries into HeadObj; false (reported) when it cannot be opened or
    // read.
    bool LoadList();
    // Before a comment save rewrites the archive: takes the lock (when not held), and checks
    // that the archive is still the one LoadList read and that it may be written where it is
    // (the folder and read-only checks of a run). False (reported) when it may not; then
    // nothing is held that was not held before. EndCommentSave lets go what it took; saved
    // tells that the archive now holds the comments (later saves compare against it).
    bool BeginCommentSave();
    void EndCommentSave(bool saved);
    // Before the output of a run is written: forget what an earlier run wrote.
    virtual void BeginWrite() {}
    // Stops the run after a write into the output failed: E_RAISE kErrDiskFull for a full disk,
    // else kErrWriting.
    [[noreturn]] void WriteFailed();
    // Stops the run (E_RAISE, as WriteFailed) when a write into the output has failed.
    void CheckOutput(TStream32& out);

private:
    bool PrepareRun();
    bool LockFor(const std::string& archive);
    // A read-only archive: OnNonWriteableArchive decides; false when it may not be written.
    bool MayWriteReadOnly(const std::string& archive);
    int RunMain();
    bool WriteNewArchive(TStream32* arc);
    void ExecuteCompression(TStream32* arc, TStream32& out);
    void doFileScan();
    bool TakeLiteral(const std::string& path);
    // The merge step for one file found on disk.
    bool MergeFile(const std::string& path, const platform::FileInfo& info);
    bool IsExcluded(const std::string& stored);
    // The scan of FileSpec (folders, masks, recursion) feeding the merge step.
    void ScanFileSpec();
    bool IsRunOutput(const platform::FileInfo& info) const;
    void MarkDeletions();
    void DeleteMovedSources();
    void ResetRun();

    std::string archiveName_;
    platform::ArchiveLock lock_;
    std::string lockPath_;      // the archive the lock was taken for
    bool lockedHere_ = false;   // the lock was taken by the current run or comment save
    platform::FileInfo loaded_; // the archive as LoadList read it
    std::string runArchive_;    // the archive's path for this run
    std::string runRoot_;       // the root folder of the run (byList)
    Int64 stubSize_ = 0;
    TStream32* output_ = nullptr;
    platform::FileInfo archiveInfo_;
    std::string tempPath_;
    bool fAddFiles = false;
    bool changed_ = false;
    Int64 archiveTotal_ = 0;
    Int64 archiveDone_ = 0;
    Int64 entryDone_ = 0;
    TMaskList exclude_;
    std::vector<TCompressFileInfo> moved_; // sources of a move that were packed
    int pendingDeletes_ = 0;
    int lastWriteCode_ = 0;
    std::function<int()> writeCode_;     // the code of a failed write into the output
    std::function<bool()> outputFailed_; // whether a write into the output has failed
};

} // namespace orvex
