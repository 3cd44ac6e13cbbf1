// ZIP on-disk records: signatures, the fixed-size headers, the extra fields the engine reads,
// and the probe results kept on a component.
//
// Besides the records of the PKWARE application note the engine reads three forms of its own:
// records whose header bytes are enciphered ("PL", "PN", "P\" signatures: the second byte of
// the signature marks the variant), a 46-byte end record with 64-bit counts and offsets ("P["),
// and a 12-byte extra field 0x0064 carrying the high 16 bits of sizes and offsets. All fields
// are little-endian. Each record reads itself from a ByteCursor (a short read leaves the
// cursor failed) and writes itself to a ByteWriter.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/byte_cursor.h"
#include "engine/core/tslConsts.h"

namespace orvex {

// ---- signatures ----

inline constexpr DWord kSigLocal = 0x04034B50;          // "PK" 03 04
inline constexpr DWord kSigLocalEnc = 0x04034C50;       // "PL" 03 04, header enciphered
inline constexpr DWord kSigLocal64 = 0x04034D50;        // "PM" 03 04
inline constexpr DWord kSigLocal64Enc = 0x04034E50;     // "PN" 03 04
inline constexpr DWord kSigCentral = 0x02014B50;        // "PK" 01 02
inline constexpr DWord kSigCentralEnc = 0x02014C50;     // "PL" 01 02
inline constexpr DWord kSigCentral64 = 0x02014D50;      // "PM" 01 02
inline constexpr DWord kSigCentral64Enc = 0x02014E50;   // "PN" 01 02
inline constexpr DWord kSigEnd = 0x06054B50;            // "PK" 05 06
inline constexpr DWord kSigEndEnc = 0x06054C50;         // "PL" 05 06
inline constexpr DWord kSigEngineEnd64 = 0x06055B50;    // "P[" 05 06, the 46-byte end record
inline constexpr DWord kSigEngineEnd64Enc = 0x06055C50; // "P\" 05 06
inline constexpr DWord kSigZip64End = 0x06064B50;       // "PK" 06 06
inline constexpr DWord kSigZip64Locator = 0x07064B50;   // "PK" 06 07
inline constexpr DWord kSigDataDescriptor = 0x08074B50; // "PK" 07 08, also the spanning marker

// What a signature says about the record it starts.
struct TSigInfo {
    THeaderType Kind = htNone; // htLocal, htCentral, htEnding or htNone
    bool Enciphered = false;   // "PL", "PN", "P\": the header bytes after the signature
    bool Engine64 = false;     // "PM", "PN", "P[", "P\"
};

// Classifies sig as one of the four variants of the expected record kind (htLocal,
// htCentral or htEnding); anything else, including another kind's signature, is htNone.
TSigInfo ClassifySig(DWord sig, THeaderType expected);
// The expected kind when sig is one of its variants, else htNone; *enciphered tells whether
// the header bytes after the signature are enciphered.
THeaderType VerSig(DWord sig, THeaderType expected, bool* enciphered = nullptr);
// "PK" and "PL" local and central signatures: the forms the engine writes.
constexpr bool IsCompatibleSig(DWord sig) {
    return sig == kSigLocal || sig == kSigLocalEnc || sig == kSigCentral || sig == kSigCentralEnc;
}

// ---- fixed-size records ----

// The 24 bytes shared by the local header (offset 6) and the central header (offset 8).
struct Tzc {
    static constexpr std::size_t kSize = 24;
    Word BitFlag = 0;
    Word CompressType = 0;
    DWord FileDate = 0; // DOS time in the low word, DOS date in the high word
    DWord CRC32 = 0;
    DWord PackedSize = 0;
    DWord UnpackedSize = 0;
    Word FileNameLen = 0;
    Word ExtraFieldLen = 0;

    void Read(ByteCursor& c);
    void Write(ByteWriter& w) const;
    bool operator==(const Tzc&) const = default;
};

struct TLocal {
    static constexpr std::size_t kSize = 30; // then name and extra field
    DWord SignAtr = kSigLocal;
    Word VersionNeededToExtract = 0;
    Tzc zc;

    void Read(ByteCursor& c);
    void Write(ByteWriter& w) const;
    bool operator==(const TLocal&) const = default;
};

struct TCentral {
    static constexpr std::size_t kSize = 46; // then name, extra field, comment
    DWord SignAtr = kSigCentral;
    Word VersionMadeBy = 0; // high byte: host system
    Word MinVerNum = 0;
    Tzc zc;
    Word CommentLen = 0;
    Word DiskNumberStart = 0;
    Word InternalAttr = 0;
    DWord ExternalAttr = 0;
    DWord RelativeOffsetOfLocalHeader = 0;

    void Read(ByteCursor& c);
    void Write(ByteWriter& w) const;
    bool operator==(const TCentral&) const = default;
};

struct TEnd {
    static constexpr std::size_t kSize = 22; // then the archive comment
    DWord SignAtr = kSigEnd;
    Word NumberOfThisDisk = 0;
    Word DiskWithStartOfCentral = 0;
    Word EntriesOnDisk = 0;
    Word TotalEntries = 0;
    DWord SizeOfCentralDir = 0;
    DWord CentralDirOffset = 0;
    Word CommentLen = 0;

    void Read(ByteCursor& c);
    void Write(ByteWriter& w) const;
    bool operator==(const TEnd&) const = default;
};

// The engine's own end record with 64-bit counts and offsets ("P[", or "P\" enciphered),
// written in place of TEnd; the archive comment follows it.
struct TTessel_End64 {
    static constexpr std::size_t kSize = 46;
    DWord SignAtr = kSigEngineEnd64;
    DWord NumberOfThisDisk = 0;
    DWord DiskWithStartOfCentral = 0;
    std::uint64_t EntriesOnDisk = 0;
    std::uint64_t TotalEntries = 0;
    std::uint64_t SizeOfCentralDir = 0;
    std::uint64_t CentralDirOffset = 0;
    Word CommentLen = 0;

    void Read(ByteCursor& c);
    void Write(ByteWriter& w) const;
    bool operator==(const TTessel_End64&) const = default;
};

// Zip64 end of central directory record; extensible data after the fixed part is not read.
struct TWZip_END64 {
    static constexpr std::size_t kSize = 56;
    DWord SignAtr = kSigZip64End;
    std::uint64_t SizeOf_TWZIP_END64 = kSize - 12; // size of the rest of the record
    Word VersionMadeBy = 0;
    Word VersionRequired = 0;
    DWord NumberOfThisDisk = 0;
    DWord DiskWithStartOfCentral = 0;
    std::uint64_t EntriesInCentralDirThisDisk = 0;
    std::uint64_t EntriesInCentralDirTotal = 0;
    std::uint64_t SizeOfCentralDir = 0;
    std::uint64_t RelativeOffsetOfCentralHeader = 0;

    void Read(ByteCursor& c);
    void Write(ByteWriter& w) const;
    bool operator==(const TWZip_END64&) const = default;
};

// Zip64 end of central directory locator.
struct TWZipLocator {
    static constexpr std::size_t kSize = 20;
    DWord SignAtr = kSigZip64Locator;
    DWord DiskWithStartOfCentral = 0;
    std::uint64_t RelativeOffsetOfCentralHeader = 0; // where the Zip64 end record is
    DWord TotalNumberOfDisks = 0;

    void Read(ByteCursor& c);
    void Write(ByteWriter& w) const;
    bool operator==(const TWZipLocator&) const = default;
};

// ---- extra fields ----

inline constexpr Word kExtraZip64 = 0x0001;
inline constexpr Word kExtraNtfs = 0x000A;
inline constexpr Word kExtraUnixPk = 0x000D;  // atime, mtime (4 bytes each), uid, gid, ...
inline constexpr Word kExtraExtTime = 0x5455; // flags, then mtime (signed 4 bytes) when bit 0
inline constexpr Word kExtraPkStrong = 0x0017;
inline constexpr Word kExtraEngineHigh = 0x0064;
inline constexpr Word kExtraUnicodePath = 0x7075;
inline constexpr Word kExtraWinZipAes = 0x9901;

struct TExtendedFieldHdr {
    static constexpr std::size_t kSize = 4;
    Word HeadId = 0;
    Word HeadSize = 0; // bytes that follow this header
};

// NTFS times (0x000A): the first attribute (tag 1) with three 8-byte file times.
struct TntfsExtraField {
    static constexpr std::size_t kSize = 32;
    DWord Reserved = 0;
    Word AttributeTag = 0;
    Word AttributeSize = 0;
    std::uint64_t Mtime = 0;
    std::uint64_t Atime = 0;
    std::uint64_t Ctime = 0;

    void Read(ByteCursor& c);
    void Write(ByteWriter& w) const;
    bool operator==(const TntfsExtraField&) const = default;
};

// Strong-encryption header (0x0017): recognised and reported, never decrypted.
struct TPkAesHeader {
    static constexpr std::size_t kSize = 8;
    Word Format = 0;
    Word AlgId = 0;
    Word BitLen = 0;
    Word flags = 0;

    void Read(ByteCursor& c);
    void Write(ByteWriter& w) const;
    bool operator==(const TPkAesHeader&) const = default;
};

// The engine's high words (0x0064, 12 bytes with its header): bits 32..47 of the sizes and
// of the local-header offset.
struct TCentral64Hdr {
    static constexpr std::size_t kSize = 8;
    Word HiPackedSize = 0;
    Word HiUnpackedSize = 0;
    Word HiOffsetToLocal = 0;
    Word MV_HiOffsetToLocal = 0;

    void Read(ByteCursor& c);
    void Write(ByteWriter& w) const;
    bool operator==(const TCentral64Hdr&) const = default;
};

// WinZip AES (0x9901, 11 bytes with its header).
struct TAesHeader {
    static constexpr std::size_t kSize = 7;
    Word VendorVersion = 0; // 1 = AE-1, 2 = AE-2
    Word VendorID = 0x4541; // "AE"
    Byte Strength = 0;      // 1, 2, 3 = 128, 192, 256 bits
    Word CompressType = 0;  // the real method

    void Read(ByteCursor& c);
    void Write(ByteWriter& w) const;
    bool operator==(const TAesHeader&) const = default;
};

// Which header an extra-field area belongs to: the Zip64 field holds different values in each.
enum class TExtraMode { Local, Central };

// The 32-bit header values the Zip64 field may stand in for. A Zip64 value is present only
// for a field whose 32-bit value is 0xFFFFFFFF (the disk number: 0xFFFF), in the order
// uncompressed size, compressed size, then in central mode local-header offset, disk number.
struct TZip32Values {
    DWord UnpackedSize = 0;
    DWord PackedSize = 0;
    DWord OffsetToLocal = 0;  // central mode only
    Word DiskNumberStart = 0; // central mode only

    static TZip32Values Of(const TLocal& h);
    static TZip32Values Of(const TCentral& h);
};

// What the extra-field area of one header says.
struct TZipExtraFields {
    std::optional<std::uint64_t> Zip64Unpacked;
    std::optional<std::uint64_t> Zip64Packed;
    std::optional<std::uint64_t> Zip64Offset;
    std::optional<DWord> Zip64Disk;
    std::optional<TntfsExtraField> Ntfs;
    // The exact last-write time (Unix seconds, nanoseconds) where a field carries one: the
    // NTFS times (to 100 ns) before the extended timestamp 0x5455 before the Unix field 0x000D.
    std::optional<std::pair<Int64, std::uint32_t>> ExactMtime;
    std::optional<TPkAesHeader> PkStrong;
    std::optional<TCentral64Hdr> High;
    std::optional<TAesHeader> Aes;
    // The 0x7075 name (UTF-8), kept only when the CRC it carries matches the raw header name.
    std::optional<std::string> UnicodePath;
    // A 0x7075 field was present but named a different raw name (so it was not used).
    bool UnicodePathStale = false;
    // A field's declared size ran past the area, or a known field was shorter than its
    // content; the fields read before it are kept.
    bool Malformed = false;
};

// Parses an extra-field area. rawName is the header's name as stored (before any decoding),
// against which the 0x7075 CRC is checked. Unknown identifiers are skipped.
TZipExtraFields ParseZipExtraFields(std::span<const std::uint8_t> area, TExtraMode mode,
                                    const TZip32Values& values,
                                    std::span<const std::uint8_t> rawName);

// An exact time (Unix seconds, nanoseconds) as a local date-time value, for listing.
TDateTime ExactDateTime(const std::pair<Int64, std::uint32_t>& t);

// Sizes and offset of an entry with the 32-bit header values widened by the extra fields:
// a Zip64 value replaces the whole value; otherwise the 0x0064 high word supplies bits 32..47.
struct TZipEntrySizes {
    Int64 PackedSize = 0;
    Int64 UnpackedSize = 0;
    Int64 OffsetToLocal = 0; // central records only
    DWord DiskNumberStart = 0;
    bool Overflow = false; // a Zip64 value does not fit a signed 64-bit size
};
TZipEntrySizes ResolveEntrySizes(const TZip32Values& values, const TZipExtraFields& extra);

// ---- enciphered headers ----

// One run of the header cipher: every call continues the key stream, deciphering in place.
using TZipHeaderCipherRun = std::function<void(std::uint8_t* data, std::size_t size)>;
// Starts a run with the header keys reset to the header seed (done before every record).
// Left empty until the header cipher is available: enciphered records then cannot be read.
using TZipHeaderDecipher = std::function<TZipHeaderCipherRun()>;

// ---- results of the ZIP directory probe ----

// Copies of the records the probe read, kept on the component for the directory walk.
struct TZipProbeRecords {
    Int64 ProbePosition = -1;         // what the probe returned: central directory, first local, -1
    Int64 EndPos = -1;                // position of the end record, -1 when none was found
    Int64 CentralDirPos = -1;         // where the central directory really is, -1 when not found
    Int64 FirstLocalPos = -1;         // first local header confirmed by the probe, -1 when none
    Int64 CentralDirSize = 0;         // from the end record in use (64-bit forms included)
    Int64 TotalEntries = 0;           // likewise
    Int64 StoredCentralDirOffset = 0; // the offset the end record in use states
    bool EngineEnd64 = false;         // the end record is the engine's 46-byte "P[" / "P\" form
    TEnd End;
    TTessel_End64 TesselEnd64;
    TWZipLocator Locator; // valid with htLocator
    TWZip_END64 End64;    // valid with htEnding64
    TCentral Central;     // the first central header, valid with htCentral
    TLocal Local;         // the first local header, valid with htLocal
};

} // namespace orvex
