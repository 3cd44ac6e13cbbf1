// The engine's shared vocabulary: archive types and the other enumerations (in their declared
// order, because the engine compares ordinals and ranges), the current-entry record, the event
// signatures, and the numeric error codes with their fixed texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvex {

using Int64 = std::int64_t;
using Word = std::uint16_t;
using Byte = std::uint8_t;
using DWord = std::uint32_t;
// Days since 1899-12-30, local time; the fraction is the time of day.
using TDateTime = double;
// Raw bytes from or for an archive (passwords, comments): not necessarily UTF-8.
using ByteString = std::string;

enum TArcType : Byte {
    atNA,
    atUnsupported,
    atFileOpenErr,
    atUnknown,
    atAce,
    atAceExe,
    atArc,
    atArcExe,
    atArj,
    atArjExe,
    atB64,
    atBh,
    atBhExe,
    atBz2,
    atCab,
    atCabExe,
    atGZip,
    atHA,
    atJar,
    atJarExe,
    atLha,
    atLhaExe,
    atLzh,
    atLzhExe,
    atMsGZ,
    atPak,
    atPakExe,
    atRar,
    atRarExe,
    atTar,
    atTarGz,
    atTarBz,
    atUUE,
    atZip,
    atZipExe,
    atZipDS,
    atZipMV,
    atZoo,
    at7Zip,
};
inline constexpr int kArcTypeCount = at7Zip + 1;

// A type is decided when detection settled on a real format.
constexpr bool IsDecided(TArcType t) {
    return t != atNA && t != atUnsupported && t != atFileOpenErr && t != atUnknown;
}
// The identifier of a type as written in code and printed by orvex-cli ("atZip").
std::string_view ArcTypeId(TArcType t);

enum TCompressMethod : Byte {
    cmStore,
    cmDeflate,
    cmFuse,
    cmFrozen5,
    cmFrozen6,
    cmFrozen7,
    cmMsZip,
    cmLzx,
    cmQuantum,
    cmUUEncode,
    cmXXEncode,
    cmBase64,
    cmTar,
    cmTarGz,
    cmTarBz,
    cmBz2,
    cmPPMDi,
};

enum TEncryptionMethod : Byte {
    emAes1_128,
    emAes1_192,
    emAes1_256,
    emAes2_128,
    emAes2_192,
    emAes2_256,
    emZip_V2,
    emPkAes1_128,
    emPkAes1_192,
    emPkAes1_256,
    emPkAes2_128,
    emPkAes2_192,
    emPkAes2_256,
    emNone,
    emUnsupported,
};
// The WinZip AES methods are the first six.
constexpr bool IsAes(TEncryptionMethod m) {
    return m < 6;
}

enum THeaderType : Byte { htLocal, htCentral, htEnding, htLocator, htEnding64, htSfx, htNone };

// A small set of enumerators; bit n stands for the enumerator with ordinal n.
template <typename E> class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items) {
        for (E e : items)
            bits_ |= Bit(e);
    }
    static constexpr TSet FromBits(std::uint32_t b) {
        TSet s;
        s.bits_ = b;
        return s;
    }
    constexpr bool Has(E e) const { return (bits_ & Bit(e)) != 0; }
    constexpr TSet& Add(E e) {
        bits_ |= Bit(e);
        return *this;
    }
    constexpr TSet& Remove(E e) {
        bits_ &= ~Bit(e);
        return *this;
    }
    constexpr void Clear() { bits_ = 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint32_t Bits() const { return bits_; }
    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr std::uint32_t Bit(E e) { return std::uint32_t{1} << static_cast<int>(e); }
    std::uint32_t bits_ = 0;
};

// Bit values 1, 2, 4, 8, 16, 32 for htLocal .. htSfx.
using THeaderTypeState = TSet<THeaderType>;
// "Blank" means empty or exactly {htSfx}.
constexpr bool IsBlank(THeaderTypeState s) {
    return s.Empty() || s == THeaderTypeState{htSfx};
}

enum TFileAccessMethod : Byte {
    faFile,
    faMemoryStream,
    faUserStream,
    faTempStream,
    faPointer,
    faNul,
    faSearch,
    faVerify,
    faAppend,
    faArchiveStream,
    faRun,
    faSkip,
};

enum TOpType : Byte { otExtract, otCompress };
enum TDataType : Byte { dtHeader, dtData };
enum TSwitch : Byte { swAdd, swRefresh, swMove, swDelete, swRead };

enum TStoredDirNames : Byte {
    sdNone,
    sdAbsolute,
    sdAbsoluteNoDrv,
    sdAbsoluteNoRoot,
    sdRelative,
    sdRelativeStoreStart,
    sdExplorer_Auto,
    sdExplorer_UserDefineDefaultDir,
    sdAdd,
};

enum TOverwriteMode : Byte { omOverwrite, omSkip };
enum TDateAttribute : Byte { daFileDate, daSysDate, daMaxFileDate };
enum TDeflateType : Byte { dtDeflateS, dtDeflateF, dtDeflateN, dtDeflateX };
enum TUnicodeFilenames : Byte { ufNone, ufUTF8, ufOEM };

enum TPartType : Byte {
    pt1mb,
    ptFloppy_120mb,
    ptFloppy_144mb,
    ptFloppy_288mb,
    ptZipDisk_100mb,
    ptZipDisk_250mb,
    ptCDRom_650mb,
    ptCDRom_700mb,
    ptDVD_4700mb,
    ptOtherSize,
    ptNoSplit,
};

enum TCustomSizeType : Byte { stBytes, stKB, stMB };

enum TtslFileAttribute : Byte {
    fsZeroAttr,
    fsReadOnly,
    fsHidden,
    fsSysFile,
    fsVolumeID,
    fsDirectory,
    fsArchive,
    fsCompressed,
    fsEncrypted,
    fsReparsePoints,
};
using TtslFileAttributes = TSet<TtslFileAttribute>;

enum TtslDriveType : Byte {
    dtUnknown,
    dtNoDrive,
    dtRemovable,
    dtFixed,
    dtNetwork,
    dtCDROM,
    dtRam,
};

enum TtslOps : Byte { opRead, opFileOnly, opQueryFile };
enum THeaderStatus : Byte { hsAdd, hsCopy, hsSkip, hsRename };
enum TAge : Byte { aOld, aNew };
enum TDeleteOptions : Byte { doFinal, doAllowUndo };
enum TStreamType : Byte { stMemory, stFile };
enum TRelativeDir : Byte { byItem, byList };
enum TCpuType : Byte { cptAuto, cpt80286, cpt80386, cpt80486 };
enum TNextVolumeName : Byte { nvChangeFilename, nvChangeExt };
enum TtslSortOptions : Byte { soUnsort, soByName, soByType, soBySize, soByTime, soByPath };
enum TfsScanOptions : Byte { soScanDir, soScanDrvs };
enum TSeedKeyType : Byte { skDataKeys, skHeaderKeys };

// Compression level of the bzip2 writer, 1..9.
using TRangeTen = int;

// Saving in percent, rounded to the nearest integer with halves to even; 0 when nothing was
// saved or the entry is empty.
Byte Ratio(Int64 packedSize, Int64 unpackedSize);

// The current entry: refilled before each per-entry event.
struct TCurrentEntry {
    std::string FileName; // archive form: "\" separators, directories end in "\"
    TDateTime Date = 0;
    Int64 PackedSize = 0;
    Int64 UnpackedSize = 0;
    Byte Ratio = 0;
    std::string sCompressionMethod;
    Word wCompressionMethod = 0;
    DWord CRC = 0;
    bool Encrypted = false;
    TEncryptionMethod EncryptionMethod = emNone;
    Word ExternalAttr = 0;
    Word InternalAttr = 0;
    Word VersionMadeBy = 0;
    Word MinVersion = 0;
    std::string VolumeName;
    ByteString FileComment;

    Byte OSMadeBy() const { return static_cast<Byte>(VersionMadeBy >> 8); }
};

// Per-entry location record kept for each entry an extractor selects.
struct TUnBaseFileInfo {
    DWord FileAttr = 0;
    DWord DiskWithThisFile = 0;
    Int64 OffsetOfLocalHeader = 0;
    Int64 OffsetToData = 0;
};

struct TSeedKeyRecord {
    DWord Key[3] = {0, 0, 0};
    bool operator==(const TSeedKeyRecord&) const = default;
};

// ---- events: sender first; a reference parameter's value on entry is its default ----
class TZipCommon;
using Sender = TZipCommon&;

using TOnActivate = std::function<void(Sender)>;
using TOnRead = std::function<void(Sender, Int64 Offset, int Filenum)>;
using TOnReadFile = std::function<void(Sender, const std::string& FileName)>;
using TOnTotals =
    std::function<void(Sender, Int64 UnpackSize, Int64 PackSize, int Ratio, int NumFiles)>;
using TOnBegin = std::function<void(Sender, const std::string& FileName, int Count, bool& Extract)>;
using TOnEnd = std::function<void(Sender, const std::string& FileName, bool CRC_PASS)>;
using TOnError =
    std::function<void(Sender, const std::string& FileName, const std::string& ExtendedMsg,
                       const std::string& VolumeID, int ECode)>;
using TOnProgress = std::function<void(Sender, Byte ByFile, Byte ByArchive)>;
using TOnElapsedTime = std::function<void(Sender, float ElapsedTime)>;
using TOnExcludeFile = std::function<void(Sender, const std::string& FileName)>;
using TOnFileExists = std::function<void(Sender, const std::string& FileName, TDateTime FileDate,
                                         TOverwriteMode& OverwriteMode)>;
using TUnBase_OnFileExists = std::function<void(
    Sender, const std::string& FileName, std::string& NewFileName, TOverwriteMode& OverwriteMode)>;
using TOnGetPassword =
    std::function<void(Sender, const std::string& FileName, ByteString& Password,
                       TSeedKeyRecord& HeaderKeys, TSeedKeyRecord& DataKeys, bool& TryAgain)>;
using TOnGetNewPassword = std::function<void(Sender, bool& Cancel)>;
using TOnPasswordFailed = std::function<void(Sender, const std::string& Filename, bool& Abort)>;
using TOnCorruptZipHeader = std::function<void(Sender, THeaderTypeState HeadFlag, bool& Cancel)>;
using TOnGetZipFirstDisk = std::function<void(Sender, bool& Cancel)>;
using TOnGetZipLastDisk = std::function<void(Sender, bool& Cancel)>;
using TOnGetZipNextDisk = std::function<void(Sender, const std::string& VolumeName, bool& Cancel)>;
using TOnInsertDisk = std::function<void(Sender, const std::string& VolumeName, bool& Cancel)>;
using TOnNextVolume =
    std::function<void(Sender, std::string& VolumeName, int VolumeID, bool FExists, bool& Cancel)>;
using TOnDiskError = std::function<void(Sender, bool& Abort)>;
using TOnClearDisk = std::function<void(Sender, const std::string& Drive, Int64 RequiredSpace,
                                        Int64 FreeSpace, Int64 TotalSpace, bool& Cancel)>;
using TOnChangeArchive =
    std::function<void(Sender, const std::string& ArchiveName, TArcType ArcType)>;
using TOnNestedTarFile = std::function<void(Sender, const std::string& FileName, bool& doUnTar)>;
using TOnRenameFile =
    std::function<void(Sender, const std::string& FileName, std::string& NewFileName)>;
using TOnRenameDupeFile = std::function<void(Sender, const std::string& FileName,
                                             std::string& NewFileName, bool& Rename)>;
using TOnReplaceFile = std::function<void(
    Sender, const std::string& FileName, const std::string& NewFileName, TDateTime Date,
    TDateTime NewDate, Int64 FileSize, Int64 NewFileSize, int Attr, int NewAttr, bool& Replace)>;
using TOnDeleteFile =
    std::function<void(Sender, const std::string& FileName, int Count, int MaxCount)>;
using TOnNonWriteableArchive =
    std::function<void(Sender, const std::string& ArchiveFile, bool& WriteToFile)>;
using TOnCreateDirectory =
    std::function<void(Sender, const std::string& Directory, bool CreateDirectory)>;
using TOnLimitedUser = std::function<void(Sender, const std::string& ProtectedDir,
                                          std::string& UserDir, bool& Cancel)>;
using TOnRecurseDir = std::function<void(Sender, const std::string& Directory)>;
using TOnScanFileEvent =
    std::function<void(Sender, const std::string& FileName, int FilesCount, Int64 FilesSize)>;
using TOnFinishedEvent = std::function<void(Sender, int FilesCount, Int64 FilesSize)>;
using TOnRootDirChange = std::function<void(Sender, const std::string& Dir)>;
using TOnRemoveTempfile = std::function<void(Sender, const std::string& FileName)>;
using TTmpFileMoveBegin = std::function<void(Sender, const std::string& Archive,
                                             const std::string& TempFileName, bool& Cancel)>;
using TOnSplitNewVolume =
    std::function<void(Sender, std::uint32_t Index, const std::string& NewVolumeName)>;
using TOnSplitDeleteVolume =
    std::function<void(Sender, const std::string& VolumeName, bool& DeleteToRecycleBin)>;
using TOnSplitEnd = std::function<void(Sender, std::uint32_t VolumesCreated)>;
using TOnGetOutFilename = std::function<void(Sender, std::string& FileName)>;
using TOnFilename =
    std::function<void(Sender, const std::string& InFilename, const std::string& OutFilename)>;
using TOnBeforeExecute =
    std::function<void(Sender, const std::string& FileName, bool& ExecuteFile)>;

// ---- errors ----
struct ErrorText {
    int code;
    std::string_view text;
};
// Every code with its fixed text, ascending by code (also the three file-dialog filters).
extern const ErrorText kErrorTable[];
extern const std::size_t kErrorTableSize;

// The fixed text of a code; "Unknown error" (kErrUnknown) for a code that has none.
std::string_view ErrorMessage(int code);

// The codes the engine raises and the table rows the front ends show, by name, ascending by
// value. Each value here has a row in kErrorTable; the values are fixed, callers and logs
// compare them as numbers.
inline constexpr int kErrIsDirectory = 25110;
inline constexpr int kErrInvalidAttribute = 25113;
inline constexpr int kErrBadHeader = 25114;
inline constexpr int kErrBadLocalOffset = 25115;
inline constexpr int kErrCommentHeader = 25122;
inline constexpr int kErrWriting = 25136;
inline constexpr int kErrClosing = 25142;
inline constexpr int kErrCreatingDir = 25150;
inline constexpr int kErrCrc = 25151;
inline constexpr int kErrDecompression = 25153;
inline constexpr int kErrUnableToCreateDir = 25157;
inline constexpr int kErrInvalidDir = 25158;
inline constexpr int kErrDiskFull = 25160;
inline constexpr int kErrNotAccessible = 25170;
inline constexpr int kErrDeleting = 25180;
inline constexpr int kErrSameFile = 25191;
inline constexpr int kErrNotFound = 25192;
inline constexpr int kErrSizeDifferent = 25193;
inline constexpr int kErrOpening = 25215;
inline constexpr int kErrReading = 25216;
inline constexpr int kErrCreating = 25217;
inline constexpr int kErrBadType = 25234;
inline constexpr int kErrInvalidFileName = 25235;
inline constexpr int kErrOutOfMemory = 25246;
inline constexpr int kErrMemoryStreamFull = 25247;
inline constexpr int kErrNoMemoryStream = 25248;
inline constexpr int kErrMaxSize = 25250;
inline constexpr int kErrNoFileStream = 25251;
inline constexpr int kErrPasswordNotAssigned = 25276;
inline constexpr int kErrNothingToDo = 25278;
inline constexpr int kErrAccessPermissions = 25279;
inline constexpr int kErrRegistryPermissions = 25280;
inline constexpr int kErrEventMissing = 25281;
inline constexpr int kErrPropertyMissing = 25282;
inline constexpr int kErrUnsupportedMethod = 25326;
inline constexpr int kErrUnsupportedEncryption = 25327;
inline constexpr int kErrUnknown = 25355;
inline constexpr int kErrUserCanceled = 25361;
// The "all archives" file-dialog filter.
inline constexpr int kTextArchivesFilter = 25601;
inline constexpr int kErrInvalidPassword = 25717;
// Delete or refresh asked of an archive that does not exist yet.
inline constexpr int kErrNothingToDoNoArchive = 25728;

// Every name above, in the same order.
inline constexpr int kNamedErrorCodes[] = {
    kErrIsDirectory,
    kErrInvalidAttribute,
    kErrBadHeader,
    kErrBadLocalOffset,
    kErrCommentHeader,
    kErrWriting,
    kErrClosing,
    kErrCreatingDir,
    kErrCrc,
    kErrDecompression,
    kErrUnableToCreateDir,
    kErrInvalidDir,
    kErrDiskFull,
    kErrNotAccessible,
    kErrDeleting,
    kErrSameFile,
    kErrNotFound,
    kErrSizeDifferent,
    kErrOpening,
    kErrReading,
    kErrCreating,
    kErrBadType,
    kErrInvalidFileName,
    kErrOutOfMemory,
    kErrMemoryStreamFull,
    kErrNoMemoryStream,
    kErrMaxSize,
    kErrNoFileStream,
    kErrPasswordNotAssigned,
    kErrNothingToDo,
    kErrAccessPermissions,
    kErrRegistryPermissions,
    kErrEventMissing,
    kErrPropertyMissing,
    kErrUnsupportedMethod,
    kErrUnsupportedEncryption,
    kErrUnknown,
    kErrUserCanceled,
    kTextArchivesFilter,
    kErrInvalidPassword,
    kErrNothingToDoNoArchive,
};
// Ascending, so no value is named twice.
static_assert([] {
    for (std::size_t i = 1; i < std::size(kNamedErrorCodes); ++i)
        if (kNamedErrorCodes[i - 1] >= kNamedErrorCodes[i]) return false;
    return true;
}());

// After a cancel every error becomes "User canceled", except the two permission errors.
constexpr int CancelAdjustedCode(bool cancelled, int code) {
    return cancelled && code != kErrAccessPermissions && code != kErrRegistryPermissions
               ? kErrUserCanceled
               : code;
}

// The exception that stops an operation; its message is the text of its code.
class E_RAISE : public std::runtime_error {
public:
    explicit E_RAISE(int code);
    E_RAISE(int code, const std::string& message);
    int Code() const { return code_; }

private:
    int code_;
};

} // namespace orvex
