// TAR records: the 512-byte header block, its numeric fields and checksum, the records that
// extend the next header (GNU long names "L" and long link names "K", pax extended headers
// "x"), and the header builder of the writer.
//
// Reading. A header is accepted when its checksum matches: the unsigned sum of the 512 bytes
// with the checksum field counted as blanks, or the signed sum some old tools wrote. Numeric
// fields are octal text (every digit "0".."7" of the field counts, anything else is skipped),
// or base-256 (first byte 0x80 for a positive, 0xFF for a negative number) for values that do
// not fit the digits, such as sizes of 8 GiB and more. The ustar prefix is joined to the name
// when the magic is the POSIX "ustar\0": the GNU "ustar  " header keeps access and change
// times in that area, so there it is not a name.
//
// Writing. Numbers are octal, right-aligned and padded with "0", the field's last byte NUL;
// a size or date that does not fit is written in base-256. A name of more than 100 bytes is
// preceded by a "././@LongLink" record of kind "L" holding the whole name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/tslConsts.h"

namespace orvex::tar {

inline constexpr std::size_t kBlock = 512;
// The longest GNU long name or long link name accepted; a longer one is damage.
inline constexpr Int64 kMaxLongName = 64 * 1024;
// The largest pax extended header accepted.
inline constexpr Int64 kMaxPaxHeader = 1024 * 1024;
// Sizes above this cannot be a real entry (and would overflow the block arithmetic).
inline constexpr Int64 kMaxEntrySize = Int64{1} << 62;

using TBlock = std::array<std::uint8_t, kBlock>;

// Field offsets and widths of the header block.
struct TField {
    std::size_t Offset;
    std::size_t Width;
};
inline constexpr TField kName{0, 100};
inline constexpr TField kMode{100, 8};
inline constexpr TField kUid{108, 8};
inline constexpr TField kGid{116, 8};
inline constexpr TField kSize{124, 12};
inline constexpr TField kMTime{136, 12};
inline constexpr TField kChkSum{148, 8};
inline constexpr std::size_t kTypeFlag = 156;
inline constexpr TField kLinkName{157, 100};
inline constexpr TField kMagic{257, 8};
inline constexpr TField kUName{265, 32};
inline constexpr TField kGName{297, 32};
inline constexpr TField kDevMajor{329, 8};
inline constexpr TField kDevMinor{337, 8};
inline constexpr TField kPrefix{345, 155};

enum class TTarKind : std::uint8_t {
    File,        // "0", NUL, "7" (contiguous file)
    HardLink,    // "1"
    Symlink,     // "2"
    CharDevice,  // "3"
    BlockDevice, // "4"
    Directory,   // "5", GNU "D", or a NUL/"0" entry whose name ends in "/"
    Fifo,        // "6"
    Other,       // anything else (GNU sparse "S", multi-volume "M", ...)
};

// The kind a type flag stands for.
TTarKind KindOf(char typeFlag);

// A block of 512 NUL bytes (the end of the archive).
bool IsZeroBlock(std::span<const std::uint8_t, kBlock> block);
// The checksum stored in the block matches its unsigned or its signed sum.
bool ChecksumMatches(std::span<const std::uint8_t, kBlock> block);
// The unsigned sum of the block with the checksum field counted as blanks.
std::uint32_t HeaderSum(std::span<const std::uint8_t, kBlock> block);

// A numeric field: octal text (a field without digits is 0), or base-256. Empty when the
// value does not fit a signed 64-bit number.
std::optional<Int64> ReadNumber(std::span<const std::uint8_t> field);

// The parsed fields of one header block.
struct THeaderFields {
    std::string Name;     // name field, joined with the ustar prefix; bytes as stored
    std::string LinkName; // link name field
    char TypeFlag = '0';
    std::optional<Int64> Size;
    std::optional<Int64> MTime;
    std::uint32_t Mode = 0;
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
    std::string UName;
    std::string GName;
    bool PosixUstar = false; // magic "ustar\0"
    bool GnuMagic = false;   // magic "ustar  \0"
};
THeaderFields ParseHeader(std::span<const std::uint8_t, kBlock> block);

// The records of a pax extended header ("length key=value\n"), in order; empty optional when
// the data is not a well-formed sequence of such records.
using TPaxRecords = std::vector<std::pair<std::string, std::string>>;
std::optional<TPaxRecords> ParsePax(std::string_view data);
// The data of a pax extended header holding records.
std::string FormatPax(const TPaxRecords& records);
// A pax time "seconds[.fraction]" (the seconds may be negative); false when malformed.
bool ParsePaxTime(std::string_view text, Int64& seconds, std::uint32_t& nanoseconds);
// A pax decimal size; empty when malformed or out of range.
std::optional<Int64> ParsePaxSize(std::string_view text);

// ---- writing ----

// What the writer puts into a header block.
struct TWrittenHeader {
    std::string Name; // bytes, "/" separators; folders end in "/"
    std::string LinkName;
    char TypeFlag = '0';
    Int64 Size = 0;
    Int64 MTime = 0;
    std::uint32_t Mode = 0;
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
    std::string UName;
    std::string GName;
};

// Writes value into field as octal with a final NUL, or in base-256 when the digits do not
// hold it (negative values always go base-256).
void PutNumber(std::span<std::uint8_t> field, Int64 value);
// Copies text into field, cut to the field's width; the rest stays as it was.
void PutText(std::span<std::uint8_t> field, std::string_view text);
// Recomputes and stores the checksum: six octal digits, NUL, blank.
void SealHeader(std::span<std::uint8_t, kBlock> block);

// The header blocks of one entry: a long-name record ("L") with the name and its padding when
// the name is longer than 100 bytes, a long link-name record ("K") likewise, then the header.
std::vector<std::uint8_t> BuildHeaders(const TWrittenHeader& hdr);
// A record of the given kind ("L", "K", "x") holding data, padded to whole blocks; its header
// is filled like GNU's "././@LongLink" records ("x" records are named "././@PaxHeader").
std::vector<std::uint8_t> BuildDataRecord(char typeFlag, std::string_view data,
                                          std::string_view uname, std::string_view gname);

// Bytes of padding after size bytes of data to the next block boundary.
inline Int64 PaddingAfter(Int64 size) {
    return (static_cast<Int64>(kBlock) - size % static_cast<Int64>(kBlock)) %
           static_cast<Int64>(kBlock);
}

} // namespace orvex::tar
