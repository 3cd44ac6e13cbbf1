// TDecompressClass: what every extractor shares. It chooses where extracted bytes go, decides
// per entry whether to extract it (selection, OnBegin, an existing file, renaming), asks for
// passwords, checks the checksum, restores date and permission bits, and runs one extraction
// from OnActivate to OnDeactivate. A format extractor supplies its per-archive loop
// (_Extract) and its decoders, and calls back into the framework at fixed points:
//
//   BeginEntry -> doOnBegin -> [RequestPassword] -> Open_OutFile -> WriteOut ... ->
//   doOnEnd -> CloseAndSetDate
//
// Disk output goes only through the path guard (platform/path_guard.h): an entry's data is
// written to a temporary file beside its name and renamed onto the name when the entry has
// passed; a failed entry leaves whatever was at the name as it was. A damaged output is kept
// only where nothing was at the name and only when it holds some data, and never for an
// encrypted entry (there a bad checksum means a wrong password).
//
// Counting. Count is the number of entries accepted for extraction; an entry whose password
// fails, whose output cannot be opened or written is taken off it again, a checksum failure
// stays in it, and a full disk sets it to 0. Because of those rules Count alone cannot tell
// how many entries were written, so a run also keeps FailedCount (every entry that failed,
// each reported through OnError under its stored name, and, when the run stops early (a full
// disk), the selected entries it never began) and ExtractedCount (entries whose
// data was written and passed). Directory entries are not counted, except as failed when
// their folder cannot be made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/crc.h"
#include "engine/core/stream.h"
#include "engine/core/zip_common.h"
#include "platform/path_guard.h"
#include "platform/tempdir.h"

namespace orvex {

// ---- collectors ----

// One index record of a collector: where an extracted entry's bytes begin and what it was.
struct TStreamHeader {
    DWord Date = 0; // DOS date-time
    DWord Attr = 0;
    Int64 Size = 0;
    Int64 Offset = 0;     // where the entry's bytes begin in the collector
    std::string FileName; // the stored name, archive form
};

// Extracted entries concatenated in memory, with an index record per entry.
class TDecompMemoryStream : public TMemoryStream32 {
public:
    std::vector<TStreamHeader> List;
    void ClearList() { List.clear(); }
    // Also empties the bytes.
    void ClearMemory() {
        ClearList();
        Clear();
    }
};

// Extracted entries concatenated in a temporary file (mode 0600, unnamed where the file system
// allows) that is deleted when the object is destroyed, with an index record per entry.
class TDecompTempStream : public TStream32 {
public:
    // dir: where the file goes; empty or missing: the private temporary folder.
    explicit TDecompTempStream(const std::string& dir = {});

    bool IsOpen() const { return file_.IsOpen(); }
    const std::string& FileName() const { return file_.Path(); }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, int origin) override;
    std::int64_t Size() override;

    std::vector<TStreamHeader> List;
    void ClearList() { List.clear(); }
    // Also empties the file.
    void ClearMemory();

private:
    platform::TempFile file_;
};

// The entries an extractor selected, in archive order: a location record per entry and a copy
// of its header bytes.
class TUnBaseHeaderObj {
public:
    void AddItem(const TUnBaseFileInfo& InRec, const void* pHeader, std::size_t HeadSize);
    int FileCount() const { return static_cast<int>(items_.size()); }
    TUnBaseFileInfo& FileLocationData(int Index) { return items_.at(Index).info; }
    const std::vector<std::uint8_t>& Header(int Index) const { return items_.at(Index).header; }
    void CLEAR_LIST() { items_.clear(); }
    // Frees the storage as well.
    void DONE() { std::vector<Item>().swap(items_); }

private:
    struct Item {
        TUnBaseFileInfo info;
        std::vector<std::uint8_t> header;
    };
    std::vector<Item> items_;
};

// ---- encrypted entries ----

// What a cipher is made for.
struct TCipherRequest {
    TEncryptionMethod Method = emNone;
    Word BitFlag = 0;   // ZIP general-purpose flag (bit 3 changes the traditional check byte)
    DWord CRC = 0;      // the entry's stored CRC
    DWord FileDate = 0; // the entry's DOS date-time
};

// The cipher of one encrypted entry. The format's cipher factory makes one per entry; the
// password flow keys it, and the decoder runs the packed bytes through it as they are read.
class TEntryCipher {
public:
    virtual ~TEntryCipher() = default;
    // Reads what a password is tested against from the archive at its current position (the
    // traditional 12-byte header; the AES salt and password verifier). False when it is not
    // all there.
    virtual bool ReadHeader(TStream32& in) = 0;
    // Whether password opens the entry; when it does, the cipher is keyed for the data.
    virtual bool TestPassword(const ByteString& password, const TSeedKeyRecord& dataKeys) = 0;
    // The longest password, in bytes as given (UTF-8), that the cipher can use; a longer one
    // opens nothing, in any of its forms.
    virtual std::size_t MaxPasswordSize() const { return static_cast<std::size_t>(-1); }
    // Bytes of the packed size that are not data: the header, and a trailer after the data.
    virtual Int64 Overhead() const = 0;
    // Deciphers packed bytes in place, in stream order.
    virtual void Decipher(std::uint8_t* data, std::size_t size) = 0;
    // After the data: reads and checks a trailer (the AES authentication code); true when the
    // data is vouched for, or when the method has no trailer.
    virtual bool VerifyTrailer(TStream32& in) = 0;
};
// Null when no cipher serves the request: the entry cannot be opened.
using TCipherFactory = std::function<std::unique_ptr<TEntryCipher>(const TCipherRequest&)>;

// ---- the framework ----

enum class TEntryKind : Byte { File, Directory, Symlink };

using TOnGetStream = std::function<void(Sender, TStream32& Strm)>;
// A custom selection rule: true selects the stored name (archive form).
using TEntryFilter = std::function<bool(const std::string& Name)>;

class TDecompressClass : public TZipCommon {
public:
    explicit TDecompressClass(std::shared_ptr<platform::DiskManager> disks = nullptr);
    ~TDecompressClass() override;

    // ---- settings (ConfirmOverwrites, UseStoredDirs, ExtractDir, FileSpec, ExcludeSpec,
    // OverwriteMode and the password settings live in TZipCommon) ----

    bool CreateStoredDirs = false; // directory entries make their folder
    bool RestoreFileAttr = true;   // permission bits from the entry
    std::string VolumeName;
    TCpuType CpuType = cptAuto;
    // The cipher side of the password flow; empty: no cipher is available and encrypted entries
    // cannot be opened.
    TCipherFactory CipherFactory;
    // When set, decides selection instead of FileSpec / ExcludeSpec (command-line masks whose
    // rule is not the component's).
    TEntryFilter EntryFilter;

    // ---- events ----

    TOnChangeArchive OnChangeArchive; // a run moved on to another file of a volume set
    // The entry being extracted whole is itself a TAR (a compressed TAR taken as one entry, with
    // NestedTarMembers off): doUnTar = true extracts its members instead, from a temporary copy
    // in the private temporary folder that is removed afterwards. Asked of disk, verify and
    // decode-only runs; without a handler such an entry fails with kErrEventMissing.
    TOnNestedTarFile OnNestedTarFile;
    TUnBase_OnFileExists OnFileExists;
    TOnGetStream OnGetStream;
    // The archive's directory structures disagree (formats with a central directory); the
    // handler may cancel the run. Without a handler the run stops with kErrEventMissing.
    TOnCorruptZipHeader OnCorruptZipHeader;

    // ---- run-time state ----

    TFileAccessMethod ReadMethod = faFile;
    int Count = 0;          // entries accepted, as described at the top
    int FailedCount = 0;    // entries that failed
    int ExtractedCount = 0; // entries written and passed
    int FilesToExtract = 0;
    bool PasswordAttemptFailed = false;
    std::string ActualFileName; // the current entry's stored name, before any renaming

    // Whether this component extracts archives of type t.
    virtual bool CanExtract(TArcType t) const = 0;

    // ---- entry points: each answers Count ----

    int Extract();      // disk files under ExtractDir
    int ExtractToRun(); // disk files, to be started afterwards
    int ExtractToNul(); // decode only
    int ExtractToVerify();
    // The collector must be given, else kErrNoMemoryStream and 0.
    int ExtractToMemoryStream(TDecompMemoryStream* MemStrm);
    int ExtractToTempStream(TDecompTempStream* TempStrm);
    // One entry, named by its stored name (literally: "*" and "?" are ordinary characters),
    // into the caller's stream. The stream must be given, else kErrNoFileStream and 0.
    // FileSpec is left as it was.
    int ExtractToAnyStream(const std::string& FileName, TStream32* Strm);
    int ExtractToFileStream(const std::string& FileName, TStream32* Strm);
    int ExtractStreamToStream(const std::string& FileName, TStream32* Strm);
    // One entry into a caller buffer of Capacity bytes; an entry that does not fit fails with
    // kErrWriting. The pointer must be given, else kErrNoFileStream and 0.
    int ExtractToPointer(const std::string& FileName, void* p, Int64 Capacity);
    // Detects the type of an archive held in a stream and extracts it to disk when the type is
    // decided; else 0.
    int ExtractStreamToDisk(TStream32& Srce);
    // Extracts an archive of type read from source to target, as a run of this component,
    // without detection: source is read once, forward only (a decompressing stream). For the
    // targets that take no stream of their own (disk files, faVerify, faNul).
    int ExtractFromStream(TStream32& source, TArcType type, TFileAccessMethod target);

    // Bytes written into the buffer of the last ExtractToPointer.
    Int64 PointerBytes() const { return pointerUsed_; }

protected:
    // The format's per-archive loop. Runs between OnActivate and OnDeactivate; an exception
    // it throws is reported through OnError and ends the run.
    virtual void _Extract(TStream32& inStream) = 0;

    // The archive's type and detection results for this run (the bound file's, or the
    // stream's for ExtractStreamToDisk).
    TArcType RunArcType() const { return runDetection_.ArcType; }
    const TArcDetection& RunDetection() const { return runDetection_; }
    bool IsDiskTarget() const {
        return WriteMethod == faFile || WriteMethod == faAppend || WriteMethod == faRun;
    }
    // Selection of a stored name for this run (EntryFilter, else FileSpec and ExcludeSpec).
    bool SelectEntry(const std::string& name);
    // The sum of the selected entries' unpacked sizes, for the progress of the whole run.
    void SetProgressTotal(Int64 total) { archiveTotal_ = total; }

    // ---- per entry ----

    // Starts an entry: name is its stored name in archive form (the one listed and selected),
    // used for messages, and under the destination for disk targets. The caller has filled
    // Entry. A symbolic-link entry's data is its target: on disk it becomes a link when the
    // target stays inside the destination.
    void BeginEntry(const std::string& name, TEntryKind kind = TEntryKind::File,
                    TCrcWidth width = TCrcWidth::k32);
    // Decides whether the entry is extracted. BypassReturnTrue (directory entries) only fires
    // OnBegin and answers true.
    bool doOnBegin(bool BypassReturnTrue);
    // True when a password opens the current entry; the keyed cipher is then Cipher().
    // Strong encryption (method emUnsupported) and entries no cipher serves are refused.
    bool RequestPassword(TStream32& Infile, const TCipherRequest& request);
    TEntryCipher* Cipher() { return cipher_.get(); }
    // Opens the entry's target. False (reported, counted) when it cannot be opened.
    bool Open_OutFile();
    // Makes a directory entry's folder (CreateStoredDirs, disk targets). False when it fails.
    bool MakeStoredDir(DWord dosDate, DWord attr, std::uint32_t unixMode);
    // The output routine every decoder writes through: sends the bytes to the target and adds
    // them to the running checksum. A short write reports kErrWriting and answers false; a full
    // disk sets Count to 0 and throws E_RAISE kErrDiskFull.
    bool WriteOut(const void* data, std::size_t size);
    Int64 BytesWritten() const { return written_; }
    // The running checksum of what was written, as stored (CRC-16 in the low bits).
    DWord RunningCrc() const { return crc_.Value(); }
    // The current entry's exact modification time (Unix seconds and nanoseconds), for formats
    // that store one: with DateAttribute daFileDate it is restored instead of the DOS date
    // given to MakeStoredDir and CloseAndSetDate. BeginEntry forgets it.
    void SetEntryUnixTime(Int64 seconds, std::uint32_t nanoseconds);
    // Ends the checksum step: the entry passes when CRC equals the running checksum of the
    // given width or its complement; a verdict, when given, replaces that comparison (AES
    // authentication codes). Fires OnEnd; a failure reports kErrCrc.
    bool doOnEnd(int BitSize, DWord CRC, std::optional<bool> verdict = std::nullopt);
    // Closes the target. A disk file that passed is committed with its date (through
    // DateAttribute) and, with RestoreFileAttr, its permission bits: unixMode when non-zero,
    // else read-only from attr. A failed one is discarded, or kept where nothing was at the
    // name when its data was only damaged and the entry was not encrypted.
    void CloseAndSetDate(DWord dosDate, DWord attr, std::uint32_t unixMode);
    // An entry that is not extracted after all: its size comes off the progress total.
    void AdjustProgress(Int64 unpackedSize);
    // Reports code for the current entry through OnError under its stored name and counts the
    // entry as failed (once per entry).
    void FailEntry(int code, const std::string& extendedMsg = {});
    // Counts the entry as failed without a report of its own.
    void MarkEntryFailed();
    bool EntryFailed() const { return entryFailed_; }
    // The entry was accepted and is now taken off Count (once per entry).
    void TakeOffCount();
    // The name OnBegin, OnEnd and OnFileExists see: the disk path for disk targets, the
    // stored name otherwise.
    std::string CurrentFileName() const;

private:
    struct OutName {
        bool typed = false;        // a path the user typed, used as typed
        platform::EntryPath entry; // below the destination (when !typed)
        std::string path;          // the typed path
    };
    struct DeferredDir {
        platform::EntryPath entry;
        platform::OutputFile::Finish finish;
    };

    int UnBase_Execute(TFileAccessMethod target, TStream32* source);
    void Accept();
    int SingleEntry(TFileAccessMethod target, const std::string& FileName);
    void ResetRun();
    bool OpenDestination();
    void EndRun();
    // A run that stopped early: the selected entries it never began count as failed.
    void CountUntriedAsFailed();
    bool TargetExists(const OutName& n) const;
    std::string DiskName(const OutName& n) const;
    // A typed answer to OnRenameFile / OnFileExists: a bare name stays in the old name's
    // folder below the destination; anything with a folder is a path used as typed.
    OutName Retarget(const std::string& newName) const;
    bool TryPassword(const ByteString& password);
    platform::OutputFile::Finish FinishFor(DWord dosDate, DWord attr, std::uint32_t unixMode,
                                           bool directory) const;
    void ConcludeDisk(bool pass, const platform::OutputFile::Finish& finish);

    TArcDetection runDetection_;
    platform::Destination dest_;
    bool destOpen_ = false;
    std::vector<DeferredDir> deferredDirs_;
    std::unordered_set<std::string> writtenThisRun_; // relative paths committed by this run

    // targets other than disk files
    TDecompMemoryStream* memStrm_ = nullptr;
    TDecompTempStream* tempStrm_ = nullptr;
    TStream32* userStrm_ = nullptr;
    std::uint8_t* pointer_ = nullptr;
    Int64 pointerCap_ = 0;
    Int64 pointerUsed_ = 0;

    // the current entry
    bool inEntry_ = false;
    OutName out_;
    platform::OutputFile file_;
    TEntryKind kind_ = TEntryKind::File;
    std::string linkTarget_;
    std::optional<std::pair<Int64, std::uint32_t>> entryUnixTime_;
    std::unique_ptr<TEntryCipher> cipher_;
    TCrcAccumulator crc_{TCrcWidth::k32};
    Int64 written_ = 0;
    bool entryFailed_ = false;
    bool counted_ = false;  // the entry was accepted into Count
    bool offCount_ = false; // and taken off it again
    bool writeFailed_ = false;
    bool crcPassed_ = false;
    bool encrypted_ = false;
    int collectorIndex_ = -1; // the collector's index record of the current entry
    int entriesBegun_ = 0;    // entries of this run that BeginEntry started

    // progress
    Int64 archiveTotal_ = 0;
    Int64 archiveDone_ = 0;
};

// The thin base every format extractor derives from.
class TUnBase : public TDecompressClass {
public:
    using TDecompressClass::TDecompressClass;
};

} // namespace orvex
