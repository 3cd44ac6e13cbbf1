// TZipCommon: the base of every engine component (directory reader, extraction and compression
// frameworks, splitter). It binds a component to an archive file, holds the selection,
// password and folder settings, the current entry and the totals, decodes entry names,
// converts dates, formats attributes and method names, measures elapsed time and reports
// progress and errors.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/arc_type.h"
#include "engine/core/name_codec.h"
#include "engine/core/tslConsts.h"
#include "engine/core/wildcard.h"
#include "platform/codepage.h"
#include "platform/disk_manager.h"

namespace orvex {

// ---- elapsed time ----

// A stopwatch on a 32-bit millisecond counter; suspended while event handlers run so that
// time spent in dialogs does not count. Suspensions nest.
class TZipTimer {
public:
    using TickSource = std::function<DWord()>;
    TZipTimer();
    explicit TZipTimer(TickSource ticks);

    void Start();
    void Stop();
    void Suspend();
    void Resume();
    bool Running() const { return running_; }
    float ElapsedTime() const { return elapsed_; }

private:
    TickSource ticks_;
    DWord startTick_ = 0, stopTick_ = 0, suspendTick_ = 0;
    int suspendDepth_ = 0;
    bool running_ = false;
    float elapsed_ = 0;
};

// Keeps the clock suspended for as long as an event handler runs, exceptions included.
class SuspendClock {
public:
    explicit SuspendClock(TZipTimer& t) : t_(t) { t_.Suspend(); }
    ~SuspendClock() { t_.Resume(); }
    SuspendClock(const SuspendClock&) = delete;
    SuspendClock& operator=(const SuspendClock&) = delete;

private:
    TZipTimer& t_;
};

// ---- the component base ----

// Event types of the temporary-file move that are not shared with other components.
using TOnTmpFileProgress = TOnProgress;
using TOnTmpFileMoveEnd = TOnActivate;

// The ZIP data-key triple every reader starts from (the traditional encryption's initial keys).
inline constexpr TSeedKeyRecord kZipStandardKeys = {{0x12345678u, 0x23456789u, 0x34567890u}};
// The seed of the header cipher for enciphered ZIP directories: chosen once and never changed,
// since archives written with one seed can only be read with the same.
inline constexpr TSeedKeyRecord kDefaultHeaderSeedKeys = {{0x6F72E5C1u, 0x3B9D0A47u, 0xD2146B8Eu}};

class TZipCommon {
public:
    // A component examines drives through disks; a null pointer gives the examiner of the
    // running system.
    explicit TZipCommon(std::shared_ptr<platform::DiskManager> disks = nullptr);
    virtual ~TZipCommon();
    TZipCommon(const TZipCommon&) = delete;
    TZipCommon& operator=(const TZipCommon&) = delete;

    // ---- binding ----

    const std::string& ArchiveFile() const { return archiveFile_; }
    // Binds the component to a file and detects its type. A missing file gives atNA and
    // clears the name; one that cannot be opened gives atNA and error kErrOpening; a failure
    // inside detection leaves atUnsupported and throws E_RAISE kErrOpening with the file's name.
    virtual void SetArchiveFile(const std::string& name);
    TArcType ArcType() const { return arcType_; }
    // With a file bound the type is detected again from the file (atFileOpenErr when it cannot
    // be opened); otherwise t is taken.
    virtual void SetArcType(TArcType t);
    // Everything detection found: start offset, ZIP header state and records, archive date.
    const TArcDetection& Detection() const { return detection_; }
    Int64 StartOffset() const { return detection_.StartOffset; }
    Int64 LengthOfFile() const { return lengthOfFile_; }
    DWord ArchiveDate() const { return detection_.ArchiveDate; }

    platform::DiskManager& DiskManager() { return *disks_; }
    void SetDiskManager(std::shared_ptr<platform::DiskManager> disks);

    // ---- settings ----

    std::vector<std::string> FileSpec;    // names or masks to include
    std::vector<std::string> ExcludeSpec; // names or masks to exclude
    // FileSpec holds stored names, matched literally (a name ending in "\" selects the folder
    // and everything below it); set for commands that address entries, never for user masks.
    bool LiteralFileSpec = false;
    std::string ExtractDir;
    // Where temporary files go; empty means the program's private temporary folder.
    std::string TempDir;
    // A TAR inside a gzip, bzip2 or compress file is listed and extracted as its members; off,
    // the compressed file is one entry (the TAR itself).
    bool NestedTarMembers = true;

    const ByteString& Password() const { return password_; }
    // An empty password sets EncryptionMethod to emNone; a non-empty one turns emNone into
    // emZip_V2 and leaves any other method alone. Passwords are kept exactly as given.
    void SetPassword(const ByteString& password);
    TEncryptionMethod EncryptionMethod() const { return encryptionMethod_; }
    void SetEncryptionMethod(TEncryptionMethod m) { encryptionMethod_ = m; }
    std::vector<ByteString> Passwords; // further passwords to try
    // The byte forms a password is tried in: as given (UTF-8), then its OEM and its ANSI code
    // page forms where those exist and differ, for archives written by programs that keyed
    // the cipher with code-page bytes.
    std::vector<ByteString> PasswordForms(const ByteString& password);
    int PasswordAttempts = 3;
    TSeedKeyRecord SeedDataKeys = kZipStandardKeys;
    TSeedKeyRecord SeedHeaderKeys = kDefaultHeaderSeedKeys;

    TDateAttribute DateAttribute = daFileDate;
    TDeflateType DeflateType = dtDeflateN;
    TCompressMethod CompressMethod = cmDeflate;
    TStoredDirNames StoredDirNames = sdRelative;
    bool UseStoredDirs = true;
    bool RecurseDirs = true;
    bool IncludeHiddenDirs = false;
    bool ShowEmptyDirs = false;
    bool ConfirmOverwrites = false;
    TOverwriteMode OverwriteMode = omOverwrite;
    TtslFileAttributes Attributes{fsZeroAttr, fsReadOnly, fsArchive, fsCompressed, fsEncrypted};
    TtslFileAttributes AttributesEx{fsReparsePoints};
    bool CheckDirPermissions = true;
    TStreamType StreamType = stFile;
    std::vector<std::string> StoreFilesOfType;

    TUnicodeFilenames UnicodeFilenames() const { return unicodeFilenames_; }
    // Stays ufOEM while ForceOemEncoding is on.
    void SetUnicodeFilenames(TUnicodeFilenames u);
    bool ForceOemEncoding() const { return forceOemEncoding_; }
    // Turning it on also sets UnicodeFilenames to ufOEM.
    void SetForceOemEncoding(bool on);
    // Code pages of names without a UTF-8 form (iconv names).
    std::string OemCodePage = platform::kDefaultOemCodePage;
    std::string AnsiCodePage = platform::kDefaultAnsiCodePage;
    // Names that declare no code page are read in codePage (any iconv name, such as CP932),
    // whatever host made them; empty: the default OEM and ANSI code pages again.
    void SetNameCodePage(const std::string& codePage);
    bool TranslateOemChar = false;
    bool AsciiTranslation = false;
    int ZipCmntBufSize = 32000;

    TPartType PartType = ptNoSplit;
    Int64 PartSize = 0;
    TCustomSizeType CustomSizeType = stBytes;
    std::vector<std::string> VolumeSizeNames;

    // Set by a handler (or the shell) to stop the running operation. Nested routines and
    // streams test it through CancelFlag().
    bool Cancel = false;
    const bool* CancelFlag() const { return &Cancel; }

    // ---- run-time state ----

    TCurrentEntry Entry;
    Int64 TotalPackedSize = 0;
    Int64 TotalUnpackedSize = 0;
    Byte TotalRatio() const { return Ratio(TotalPackedSize, TotalUnpackedSize); }
    // Where output goes (disk targets are faFile, faAppend and faRun).
    TFileAccessMethod WriteMethod = faFile;
    // The newest file date seen by the running operation, as a DOS date-time (0: none yet).
    DWord MaxFileDate = 0;
    TZipTimer Timer;

    // ---- events (sender first) ----

    TOnActivate OnActivate;
    TOnActivate OnDeactivate;
    TOnBegin OnBegin;
    TOnEnd OnEnd;
    TOnError OnError;
    TOnProgress OnProgress;
    TOnElapsedTime OnElapsedTime;
    TOnExcludeFile OnExcludeFile;
    TOnGetPassword OnGetPassword;
    TOnGetNewPassword OnGetNewPassword;
    TOnPasswordFailed OnPasswordFailed;
    TOnRenameFile OnRenameFile;
    TOnNextVolume OnNextVolume;
    TOnLimitedUser OnLimitedUser;
    TTmpFileMoveBegin OnTmpFileMoveBegin;
    TOnTmpFileProgress OnTmpFileProgress;
    TOnTmpFileMoveEnd OnTmpFileMoveEnd;
    // Lets the user interface process its pending events; called by ProgressProc before each
    // progress report. The shell throttles it.
    std::function<void()> ProcessMessages;

    // ---- services ----

    // Reports a recoverable error through OnError. After a cancel every code becomes
    // kErrUserCanceled except kErrAccessPermissions and kErrRegistryPermissions. The clock is
    // suspended while the handler runs. Returns the code reported.
    int RaiseErrorStr(const std::string& FileName, const std::string& ExtendedMsg,
                      const std::string& VolumeID, int ECode);
    // Stops the operation: throws E_RAISE with the (cancel-adjusted) code and its text.
    [[noreturn]] void RaiseError(const std::string& FileName, const std::string& ExtendedMsg,
                                 const std::string& VolumeID, int ECode);

    // Lets the user interface run, then fires OnProgress with the two percentages.
    void ProgressProc(Byte byFile, Byte byArchive);
    // The same from 64-bit positions: bytes done of the entry and of the whole operation.
    void ProgressProc(Int64 fileDone, Int64 fileTotal, Int64 archiveDone, Int64 archiveTotal);
    // done as a percentage of total, 0..100 (0 when total is not positive).
    static Byte Percent(Int64 done, Int64 total);

    // Starts the clock for an operation; StopTimer stops it and fires OnElapsedTime.
    void StartTimer();
    void StopTimer();

    // The date given to a file: daSysDate the current time, daMaxFileDate the newest date of
    // the operation's files, daFileDate dt itself (DOS date-times).
    DWord GetDateTime(DWord dt) const;
    // Entry date as a date-time value, with the floor of 1980-01-01 00:01.
    static TDateTime DosDateTimeToDateTime(DWord dos);

    // Decodes a raw entry name of this component's archive (see DecodeEntryName). For ZIP and
    // JAR central records pass the record's VersionMadeBy and general-purpose flag.
    std::string DecodeUTF8Str(std::string_view raw);
    std::string DecodeZipName(std::string_view raw, Word versionMadeBy, Word bitFlag);
    // Encodes an archive-form name for a writer (see EncodeEntryName).
    TEncodedName EncodeUTF8Str(std::string_view name, char separator = '/');

    // Attribute text of the current entry's archive type and host.
    std::string FileAttrToString(DWord attr, char pad) const;
    // Method text for this component's archive type and the current entry's attributes.
    std::string GetCompressMethodStr(Word method, Word bitFlag) const;

    // Compiles FileSpec, ExcludeSpec, RecurseDirs and LiteralFileSpec for a run; IsSelected
    // applies it (compiling first when nothing was prepared) and fires OnExcludeFile for an
    // excluded name.
    void PrepareSelection();
    bool IsSelected(const std::string& name);

    // Before output goes to dir (a disk path): when CheckDirPermissions is on, the target is a
    // disk file and dir is not writable, OnLimitedUser may name another folder. Returns false
    // when nothing may be written (kErrEventMissing without a handler, kErrAccessPermissions
    // when the handler cancels or names no folder); dir then holds the folder to use, with a
    // trailing "/".
    bool RedirectLimitedUser(std::string& dir);

    // Temporary-file move events of writers and the splitter.
    void TmpFileMoveBegin(const std::string& archive, const std::string& tempFileName,
                          bool& cancel);
    void TmpFileProgress(Byte byFile, Byte byArchive);
    void TmpFileMoveEnd();

    // Clears the current entry and the totals.
    void ResetTotals();

protected:
    // Called after binding to a decided ACE, ARJ or JAR archive, where multi-volume sets number
    // their volumes by extension; components that read such sets prepare the names here.
    virtual void PrepareVolumeNumbering() {}

private:
    // Opens and detects the bound file; false when it cannot be opened.
    bool Detect();
    platform::CodePage& CodePageFor(std::unique_ptr<platform::CodePage>& slot,
                                    const std::string& name);
    TNameCodePages NameCodePages();

    std::string archiveFile_;
    TArcType arcType_ = atNA;
    TArcDetection detection_;
    Int64 lengthOfFile_ = 0;
    std::shared_ptr<platform::DiskManager> disks_;
    ByteString password_;
    TEncryptionMethod encryptionMethod_ = emNone;
    TUnicodeFilenames unicodeFilenames_ = ufNone;
    bool forceOemEncoding_ = false;
    std::unique_ptr<platform::CodePage> oem_, ansi_;
    TEntrySelector selection_;
    bool selectionPrepared_ = false;
};

} // namespace orvex
