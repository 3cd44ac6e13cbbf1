// TZipCommon: the base of every engine component (directory reader, extraction and compression
// frameworks, splitter). It binds a component to an archive file, holds the selection,
// password and folder settings, the current entry and the totals, decodes entry names,
// converts dates, formats attributes and method names, measures elapsed time and reports
// progress and errors.
#pragma once

#include <array>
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

// ---- names and tests by archive type ----

// Fixed ten-character type names in TArcType order ("Not avail. " has eleven, and the MsGZ name
// ends in a tab, as they always have).
inline constexpr std::array<std::string_view, kArcTypeCount> kArcTypeNames = {
    "Not avail. ", "Unsupport.", "File Error", "Unknown   ", "ACE       ", "ACE SFX   ",
    "ARC       ",  "ARC SFX   ", "ARJ       ", "ARJ SFX   ", "Base64    ", "BH        ",
    "BH  SFX   ",  "BZ2       ", "CAB       ", "CAB SFX   ", "GZip      ", "HA        ",
    "Java JAR  ",  "JJAR SFX  ", "LHA       ", "LHA SFX   ", "LZH       ", "LZH SFX   ",
    "MsGZ     \t", "PAK       ", "PAK SFX   ", "RAR       ", "RAR SFX   ", "TAR       ",
    "TarGzip   ",  "TarBzip   ", "UUE       ", "ZIP       ", "ZIP SFX   ", "Zip Span  ",
    "Zip MVol  ",  "ZOO       ", "7zip      ",
};
std::string_view ArcTypeName(TArcType t);

// The 1-based position of ext in the list of archive extensions (compared without regard to
// ASCII case), -1 when it is not there.
int IsArchiveExt(std::string_view ext);
// Only plain ZIP archives have comments the engine edits.
constexpr bool IsCommentEditable(TArcType t) {
    return t == atZip;
}
// Single-file ZIP and JAR archives, also after an executable stub: what the ZIP writer
// changes.
constexpr bool IsZipped(TArcType t) {
    return t == atJar || t == atJarExe || t == atZip || t == atZipExe;
}

// ---- method names ----

// The naming families of the method table; several archive types share one.
enum class TMethodFamily : Byte {
    kNone,
    kZip,
    kAce,
    kArc,
    kArj,
    kBh,
    kBz2,
    kCab,
    kGZip,
    kHA,
    kLha,
    kPak,
    kRar,
    kTar,
    kZoo,
    kSevenZip,
};
inline constexpr int kMethodFamilyCount = static_cast<int>(TMethodFamily::kSevenZip) + 1;
TMethodFamily MethodFamily(TArcType t);

// Which rows of a method apply. Deflate (and BH's bzip2) names depend on the option bits 1 and 2
// of the general-purpose flag: neither is normal, bit 1 maximum, bit 2 fast, both super fast.
enum class TMethodVariant : Byte { kAny, kNormal, kMaximum, kFast, kSuperFast, kSignature };

struct TMethodName {
    TMethodFamily Family;
    int Key; // the method number, the method character's code, or a stream signature
    TMethodVariant Variant;
    std::string_view Text;
};

// The one method-name table behind sCompressionMethod, for every format.
inline constexpr TMethodName kMethodNames[] = {
    // ZIP and JAR
    {TMethodFamily::kZip, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kZip, 1, TMethodVariant::kAny, "Shrunk"},
    {TMethodFamily::kZip, 2, TMethodVariant::kAny, "Reduce-1"},
    {TMethodFamily::kZip, 3, TMethodVariant::kAny, "Reduce-2"},
    {TMethodFamily::kZip, 4, TMethodVariant::kAny, "Reduce-3"},
    {TMethodFamily::kZip, 5, TMethodVariant::kAny, "Reduce-4"},
    {TMethodFamily::kZip, 6, TMethodVariant::kAny, "Imploded"},
    {TMethodFamily::kZip, 7, TMethodVariant::kAny, "Tokened"},
    {TMethodFamily::kZip, 8, TMethodVariant::kNormal, "DFLT-N"},
    {TMethodFamily::kZip, 8, TMethodVariant::kMaximum, "DFLT-X"},
    {TMethodFamily::kZip, 8, TMethodVariant::kFast, "DFLT-F"},
    {TMethodFamily::kZip, 8, TMethodVariant::kSuperFast, "DFLT-S"},
    {TMethodFamily::kZip, 9, TMethodVariant::kNormal, "DFLT-N"},
    {TMethodFamily::kZip, 9, TMethodVariant::kMaximum, "DFLT-X"},
    {TMethodFamily::kZip, 9, TMethodVariant::kFast, "DFLT-F"},
    {TMethodFamily::kZip, 9, TMethodVariant::kSuperFast, "DFLT-S"},
    {TMethodFamily::kZip, 10, TMethodVariant::kAny, "DCL-implode"},
    {TMethodFamily::kZip, 12, TMethodVariant::kAny, "BZip2"},
    {TMethodFamily::kZip, 98, TMethodVariant::kAny, "PPMDi1"},
    // ACE
    {TMethodFamily::kAce, 0, TMethodVariant::kAny, "Fastest"},
    {TMethodFamily::kAce, 1, TMethodVariant::kAny, "Fast"},
    {TMethodFamily::kAce, 2, TMethodVariant::kAny, "Normal"},
    {TMethodFamily::kAce, 3, TMethodVariant::kAny, "Good"},
    {TMethodFamily::kAce, 4, TMethodVariant::kAny, "Best"},
    {TMethodFamily::kAce, 5, TMethodVariant::kAny, "Lzw"},
    {TMethodFamily::kAce, 7, TMethodVariant::kAny, "Stored"},
    // ARC (header type byte); 30 is a directory record
    {TMethodFamily::kArc, 1, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kArc, 2, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kArc, 3, TMethodVariant::kAny, "Packed"},
    {TMethodFamily::kArc, 4, TMethodVariant::kAny, "Squeezed"},
    {TMethodFamily::kArc, 5, TMethodVariant::kAny, "Crunched"},
    {TMethodFamily::kArc, 6, TMethodVariant::kAny, "Crunched"},
    {TMethodFamily::kArc, 7, TMethodVariant::kAny, "Squashed"},
    {TMethodFamily::kArc, 8, TMethodVariant::kAny, "Pack10"},
    {TMethodFamily::kArc, 9, TMethodVariant::kAny, "Pack11"},
    {TMethodFamily::kArc, 10, TMethodVariant::kAny, "Pack12"},
    {TMethodFamily::kArc, 11, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kArc, 30, TMethodVariant::kAny, "<Dir>"},
    // ARJ
    {TMethodFamily::kArj, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kArj, 1, TMethodVariant::kAny, "Most"},
    {TMethodFamily::kArj, 2, TMethodVariant::kAny, "2nd Most"},
    {TMethodFamily::kArj, 3, TMethodVariant::kAny, "2nd Fast"},
    // BH
    {TMethodFamily::kBh, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kBh, 1, TMethodVariant::kAny, "Fused1"},
    {TMethodFamily::kBh, 2, TMethodVariant::kAny, "Deflate"},
    {TMethodFamily::kBh, 3, TMethodVariant::kAny, "Fused3"},
    {TMethodFamily::kBh, 8, TMethodVariant::kNormal, "DFLT-N"},
    {TMethodFamily::kBh, 8, TMethodVariant::kMaximum, "DFLT-X"},
    {TMethodFamily::kBh, 8, TMethodVariant::kFast, "DFLT-F"},
    {TMethodFamily::kBh, 8, TMethodVariant::kSuperFast, "DFLT-S"},
    {TMethodFamily::kBh, 12, TMethodVariant::kNormal, "BZip2-N"},
    {TMethodFamily::kBh, 12, TMethodVariant::kMaximum, "BZip2-X"},
    {TMethodFamily::kBh, 12, TMethodVariant::kFast, "BZip2-F"},
    {TMethodFamily::kBh, 12, TMethodVariant::kSuperFast, "BZip2-S"},
    // BZIP2
    {TMethodFamily::kBz2, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kBz2, 1, TMethodVariant::kAny, "BZ'd"},
    // cabinet compression kinds; kinds 4..20 are named "Lzx" and the number
    {TMethodFamily::kCab, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kCab, 1, TMethodVariant::kAny, "MsZIP"},
    {TMethodFamily::kCab, 2, TMethodVariant::kAny, "Quantum"},
    {TMethodFamily::kCab, 3, TMethodVariant::kAny, "Lzx"},
    // GZIP family: by method, else by the stream's first two bytes
    {TMethodFamily::kGZip, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kGZip, 8, TMethodVariant::kAny, "Deflate"},
    {TMethodFamily::kGZip, 144, TMethodVariant::kAny, "LzwMAGIC"},
    {TMethodFamily::kGZip, 0x1E1F, TMethodVariant::kSignature, "PackMAGIC"},
    {TMethodFamily::kGZip, 0xA01F, TMethodVariant::kSignature, "LzhMAGIC"},
    // HA
    {TMethodFamily::kHA, 0, TMethodVariant::kAny, "Cpy"},
    {TMethodFamily::kHA, 1, TMethodVariant::kAny, "Asc"},
    {TMethodFamily::kHA, 2, TMethodVariant::kAny, "HSC"},
    {TMethodFamily::kHA, 14, TMethodVariant::kAny, "<Dir>"},
    {TMethodFamily::kHA, 15, TMethodVariant::kAny, "Special"},
    // LHA and LZH: the method character of "-lh?-"; "d" marks a directory
    {TMethodFamily::kLha, '0', TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kLha, '1', TMethodVariant::kAny, "Frozen-1"},
    {TMethodFamily::kLha, '2', TMethodVariant::kAny, "Frozen-2"},
    {TMethodFamily::kLha, '3', TMethodVariant::kAny, "Frozen-3"},
    {TMethodFamily::kLha, '4', TMethodVariant::kAny, "Frozen-4"},
    {TMethodFamily::kLha, '5', TMethodVariant::kAny, "Frozen-5"},
    {TMethodFamily::kLha, '6', TMethodVariant::kAny, "Frozen-6"},
    {TMethodFamily::kLha, '7', TMethodVariant::kAny, "Frozen-7"},
    {TMethodFamily::kLha, 'd', TMethodVariant::kAny, "<Dir>"},
    // PAK
    {TMethodFamily::kPak, 2, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kPak, 3, TMethodVariant::kAny, "RLE"},
    {TMethodFamily::kPak, 4, TMethodVariant::kAny, "Squeezed"},
    {TMethodFamily::kPak, 5, TMethodVariant::kAny, "FixedLen"},
    {TMethodFamily::kPak, 6, TMethodVariant::kAny, "FixedLen"},
    {TMethodFamily::kPak, 7, TMethodVariant::kAny, "FixedLen"},
    {TMethodFamily::kPak, 8, TMethodVariant::kAny, "Varible"},
    {TMethodFamily::kPak, 9, TMethodVariant::kAny, "Varible"},
    {TMethodFamily::kPak, 10, TMethodVariant::kAny, "Crushed"},
    {TMethodFamily::kPak, 11, TMethodVariant::kAny, "Distill"},
    // RAR: the method character "0".."5"
    {TMethodFamily::kRar, '0', TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kRar, '1', TMethodVariant::kAny, "Fastest"},
    {TMethodFamily::kRar, '2', TMethodVariant::kAny, "Fast"},
    {TMethodFamily::kRar, '3', TMethodVariant::kAny, "Normal"},
    {TMethodFamily::kRar, '4', TMethodVariant::kAny, "Good"},
    {TMethodFamily::kRar, '5', TMethodVariant::kAny, "Best"},
    // TAR
    {TMethodFamily::kTar, 0, TMethodVariant::kAny, "Tarred"},
    // ZOO
    {TMethodFamily::kZoo, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kZoo, 1, TMethodVariant::kAny, "Fastest"},
    {TMethodFamily::kZoo, 2, TMethodVariant::kAny, "Greatest"},
    // 7z
    {TMethodFamily::kSevenZip, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kSevenZip, 1, TMethodVariant::kAny, "Shrink"},
    {TMethodFamily::kSevenZip, 2, TMethodVariant::kAny, "Reduced1"},
    {TMethodFamily::kSevenZip, 3, TMethodVariant::kAny, "Reduced2"},
    {TMethodFamily::kSevenZip, 4, TMethodVariant::kAny, "Reduced3"},
    {TMethodFamily::kSevenZip, 5, TMethodVariant::kAny, "Reduced4"},
};

inline constexpr std::string_view kMethodUnsupported = "Unsupported";
inline constexpr std::string_view kMethodDir = "<Dir>";

// What the method name of an entry depends on.
struct TMethodQuery {
    TArcType ArcType = atNA;
    Word Method = 0;          // the format's method number (LHA, RAR: the method character)
    Word BitFlag = 0;         // ZIP and BH general-purpose flag
    DWord ExternalAttr = 0;   // ZIP: bit 0x10 marks a folder entry
    Word AesMethod = 0;       // ZIP method 99: the real method held in the AES extra field
    bool IsDirectory = false; // ARJ file type 3, RAR and TAR folder entries
    Word Signature = 0;       // GZIP family: the stream's first two bytes, little-endian
};
// The method text shown in sCompressionMethod; "Unsupported" when no rule applies.
std::string GetCompressMethodStr(const TMethodQuery& q);

// ---- attributes ----

// Attribute text of an entry. Empty for a type that is not decided. ACE and RAR entries made
// on Unix (host 3) carry a Unix mode: ten characters "drwxrwxrwx" with set-id bits shown as
// "s"/"S". Everything else gets five characters from the DOS attributes: "a" (archive) or "d"
// (directory), "r" (read-only), "s" (system), "h" (hidden) or "e" (0x4000), then the pad.
// Positions whose bit is clear hold the pad character.
std::string FileAttrToString(TArcType type, Byte host, DWord attr, char pad);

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
