// 7z records: the signature header, the property ids of the header, the coder ids, and the
// archive's database (packed streams, folders with their coder graphs, substreams, files) as
// the reader parses it and the writer serializes it.
//
// Numbers in the header use the 7z variable-length form: the count of leading one bits of the
// first byte says how many bytes follow (little-endian), the rest of the first byte gives the
// high bits. Every count read from a header is checked against what the bytes left can hold
// before anything is allocated for it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvex::sevenzip {

inline constexpr std::array<std::uint8_t, 6> kSignature = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
inline constexpr std::size_t kStartHeaderSize = 32;

// The 32 bytes at the start of the archive.
struct TStartHeader {
    std::uint8_t Major = 0;
    std::uint8_t Minor = 4;
    std::uint64_t NextHeaderOffset = 0; // from the end of the start header
    std::uint64_t NextHeaderSize = 0;
    std::uint32_t NextHeaderCrc = 0;
};

enum TPropertyId : std::uint8_t {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnPackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCRC = 0x0A,
    kFolder = 0x0B,
    kCodersUnPackSize = 0x0C,
    kNumUnPackStream = 0x0D,
    kEmptyStream = 0x0E,
    kEmptyFile = 0x0F,
    kAnti = 0x10,
    kName = 0x11,
    kCTime = 0x12,
    kATime = 0x13,
    kMTime = 0x14,
    kWinAttributes = 0x15,
    kComment = 0x16,
    kEncodedHeader = 0x17,
    kStartPos = 0x18,
    kDummy = 0x19,
};

// Coder method ids, as the big-endian number of their id bytes.
enum TMethodId : std::uint64_t {
    kCopy = 0x00,
    kDelta = 0x03,
    kBcjX86 = 0x04,   // also 0x03030103
    kPpc = 0x05,      // also 0x03030205
    kIa64 = 0x06,     // also 0x03030401
    kArm = 0x07,      // also 0x03030501
    kArmThumb = 0x08, // also 0x03030701
    kSparc = 0x09,    // also 0x03030805
    kArm64 = 0x0A,
    kLzma2 = 0x21,
    kLzma = 0x030101,
    kBcjX86Long = 0x03030103,
    kBcj2 = 0x0303011B,
    kPpcLong = 0x03030205,
    kIa64Long = 0x03030401,
    kArmLong = 0x03030501,
    kArmThumbLong = 0x03030701,
    kSparcLong = 0x03030805,
    kPpmd = 0x030401,
    kDeflate = 0x040108,
    kDeflate64 = 0x040109,
    kBZip2 = 0x040202,
    kAes = 0x06F10701,
};

struct TCoder {
    std::uint64_t MethodId = kCopy;
    std::uint32_t NumInStreams = 1;
    std::uint32_t NumOutStreams = 1;
    std::vector<std::uint8_t> Props;
};

// Joins an input of one coder (InIndex over all coders' inputs in order) to the output of
// another (OutIndex over all coders' outputs in order).
struct TBindPair {
    std::uint32_t InIndex = 0;
    std::uint32_t OutIndex = 0;
};

// A folder: a graph of coders that turns its packed streams into one unpacked stream (the
// output not bound to any input), which holds the folder's files one after another.
struct TFolder {
    std::vector<TCoder> Coders;
    std::vector<TBindPair> BindPairs;
    // The coder inputs fed from packed streams, in the order of the folder's packed streams.
    std::vector<std::uint32_t> PackedStreams;
    // The size of every coder output, in order over all coders.
    std::vector<std::uint64_t> UnpackSizes;
    std::optional<std::uint32_t> UnpackCrc;
    // From the substreams info: how many files the folder holds (default 1).
    std::uint32_t NumUnpackStreams = 1;

    std::uint32_t TotalInStreams() const;
    std::uint32_t TotalOutStreams() const;
    // The output not bound to an input (the folder's result); nullopt for a broken graph.
    std::optional<std::uint32_t> MainOutStream() const;
    std::uint64_t UnpackSize() const; // the size of the main output (0 for a broken graph)
    // One of the coders is the AES coder.
    bool IsEncrypted() const;
};

struct TFile {
    std::string Name; // UTF-8, as stored ("/" or "\" as the archive has it)
    bool HasStream = true;
    bool IsDir = false;
    bool IsAnti = false;
    std::uint64_t Size = 0;
    std::optional<std::uint32_t> Crc;
    std::optional<std::uint32_t> Attrib; // low 16 bits Windows; 0x8000 flags Unix mode in 16..31
    // Times as FILETIME (100 ns since 1601-01-01 UTC).
    std::optional<std::uint64_t> CTime;
    std::optional<std::uint64_t> ATime;
    std::optional<std::uint64_t> MTime;
    std::optional<std::uint64_t> StartPos;
};

struct TDatabase {
    // Where the packed streams start, from the end of the start header.
    std::uint64_t PackPos = 0;
    std::vector<std::uint64_t> PackSizes;
    std::vector<std::optional<std::uint32_t>> PackCrcs;
    std::vector<TFolder> Folders;
    // Sizes and CRCs of every file that has a stream, folder after folder (substreams info).
    std::vector<std::uint64_t> UnpackStreamSizes;
    std::vector<std::optional<std::uint32_t>> UnpackStreamCrcs;
    std::vector<TFile> Files;
    // The header was stored encoded (kEncodedHeader), and that folder was encrypted.
    bool HeaderEncoded = false;
    bool HeaderEncrypted = false;

    // Derived by Index(): per folder its first packed stream and the offset of that stream
    // from PackPos; per folder its first file; per file its folder (nullopt for a file without
    // a stream) and its offset in the folder's unpacked stream.
    std::vector<std::uint32_t> FolderFirstPackStream;
    std::vector<std::uint64_t> PackStreamOffsets;
    std::vector<std::uint32_t> FolderFirstFile;
    std::vector<std::optional<std::uint32_t>> FileFolder;
    std::vector<std::uint64_t> FileOffsetInFolder;

    // Fills the derived tables; false when the parts do not agree (more files with a stream
    // than substreams, sizes of a folder's files exceeding its unpacked size, ...).
    bool Index();
};

// The method text of a folder as users know it: "LZMA2:24 BCJ 7zAES", "PPMD:o6:mem16m", ...
std::string MethodText(const TFolder& folder);

} // namespace orvex::sevenzip
