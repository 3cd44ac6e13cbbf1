/*
 * Decodes and encodes the parts of a TAR header block through spans cut from it by the TField
 * table. The reading side turns octal or base-256 numbers, NUL-ended text and pax "length
 * key=value" records into values, and reports malformed input as an empty optional or false rather
 * than throwing. The writing side fills a zeroed block field by field. SealHeader must run last,
 * once every other byte is final, because the checksum covers the whole block.
 */
#include "engine/formats/tar/tar_records.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace orvex::tar {

namespace {

constexpr Int64 kInt64Max = std::numeric_limits<Int64>::max();

std::span<const std::uint8_t> FieldOf(std::span<const std::uint8_t, kBlock> b, TField f) {
    return b.subspan(f.Offset, f.Width);
}

std::span<std::uint8_t> MutField(std::span<std::uint8_t, kBlock> b, TField f) {
    return b.subspan(f.Offset, f.Width);
}

// Text up to the first NUL of a field.
std::string TextOf(std::span<const std::uint8_t> field) {
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return std::string(field.begin(), end);
}

// Precondition: field is non-empty and its first byte is 0x80 or 0xFF, as ReadNumber checks. Each
// later byte is shifted in from the right. Before each shift, the top byte of v must be pure sign
// (0x00 for a positive value, 0xFF for a negative one), or bits would be lost. Example: the 8
// bytes 80 00 00 00 00 00 01 00 give 256.
std::optional<Int64> ReadBase256(std::span<const std::uint8_t> field) {
    const bool negative = field[0] == 0xFF;
    // The first byte's flag bit is not part of the number; for a negative number every bit
    // of it is a sign bit.
    std::uint64_t v = negative ? ~std::uint64_t{0} : (field[0] & 0x7Fu);
    for (std::size_t i = 1; i < field.size(); ++i) {
        const std::uint64_t top = v >> 56;
        if (!negative && top != 0) return std::nullopt;
        if (negative && top != 0xFF) return std::nullopt;
        v = (v << 8) | field[i];
    }
    const auto s = static_cast<Int64>(v);
    // A positive value that ends with bit 63 set, or a negative one that ends with it clear, has
    // also overflowed an Int64.
    if (negative ? s >= 0 : s < 0) return std::nullopt;
    return s;
}

} // namespace

TTarKind KindOf(char typeFlag) {
    switch (typeFlag) {
    case '\0':
    case '0':
    case '7':
        return TTarKind::File;
    case '1':
        return TTarKind::HardLink;
    case '2':
        return TTarKind::Symlink;
    case '3':
        return TTarKind::CharDevice;
    case '4':
        return TTarKind::BlockDevice;
    case '5':
    case 'D':
        return TTarKind::Directory;
    case '6':
        return TTarKind::Fifo;
    default:
        return TTarKind::Other;
    }
}

bool IsZeroBlock(std::span<const std::uint8_t, kBlock> block) {
    return std::all_of(block.begin(), block.end(), [](std::uint8_t c) { return c == 0; });
}

// Each of the 8 checksum bytes adds 32, 256 in all. The largest sum, 504 bytes of 0xFF plus 256,
// is 128776, which fits the six octal digits SealHeader writes.
std::uint32_t HeaderSum(std::span<const std::uint8_t, kBlock> block) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        sum += (i >= kChkSum.Offset && i < kChkSum.Offset + kChkSum.Width) ? 32u : block[i];
    return sum;
}

bool ChecksumMatches(std::span<const std::uint8_t, kBlock> block) {
    const std::span<const std::uint8_t> field = FieldOf(block, kChkSum);
    // A field with no octal digit is refused here, because ReadNumber would read it as 0, or as
    // base-256 when its first byte is 0x80 or 0xFF.
    if (std::none_of(field.begin(), field.end(),
                     [](std::uint8_t c) { return c >= '0' && c <= '7'; }))
        return false;
    const std::optional<Int64> stored = ReadNumber(field);
    if (!stored) return false;
    if (*stored == static_cast<Int64>(HeaderSum(block))) return true;
    // This handles tools that summed signed chars: a byte such as 0xE9 adds -23 instead of 233.
    std::int64_t signedSum = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        signedSum += (i >= kChkSum.Offset && i < kChkSum.Offset + kChkSum.Width)
                         ? 32
                         : static_cast<std::int8_t>(block[i]);
    return *stored == signedSum;
}

std::optional<Int64> ReadNumber(std::span<const std::uint8_t> field) {
    if (field.empty()) return std::nullopt;
    if (field[0] == 0x80 || field[0] == 0xFF) return ReadBase256(field);
    // A field without digits (all NUL, as in GNU volume labels) reads as 0.
    Int64 v = 0;
    // Every octal digit anywhere in the field counts, so leading blanks and a closing NUL or blank
    // are ignored.
    for (std::uint8_t c : field) {
        if (c < '0' || c > '7') continue;
        // kInt64Max is 8*(kInt64Max>>3)+7, so once v exceeds kInt64Max>>3, v*8 plus any digit
        // would pass it.
        if (v > (kInt64Max >> 3)) return std::nullopt;
        v = v * 8 + (c - '0');
    }
    return v;
}

// Size and MTime stay optional so the caller can tell an unreadable number from zero; Mode, Uid
// and Gid fall back to 0.
THeaderFields ParseHeader(std::span<const std::uint8_t, kBlock> block) {
    THeaderFields h;
    h.Name = TextOf(FieldOf(block, kName));
    h.LinkName = TextOf(FieldOf(block, kLinkName));
    h.TypeFlag = static_cast<char>(block[kTypeFlag]);
    h.Size = ReadNumber(FieldOf(block, kSize));
    h.MTime = ReadNumber(FieldOf(block, kMTime));
    h.Mode = static_cast<std::uint32_t>(ReadNumber(FieldOf(block, kMode)).value_or(0) & 07777);
    h.Uid = static_cast<std::uint32_t>(ReadNumber(FieldOf(block, kUid)).value_or(0));
    h.Gid = static_cast<std::uint32_t>(ReadNumber(FieldOf(block, kGid)).value_or(0));
    h.UName = TextOf(FieldOf(block, kUName));
    h.GName = TextOf(FieldOf(block, kGName));
    const std::span<const std::uint8_t> magic = FieldOf(block, kMagic);
    // The two magics differ at the sixth byte (NUL against a blank), so at most one flag is set. A
    // header with any other magic gets neither flag and no prefix.
    h.PosixUstar = std::memcmp(magic.data(), "ustar\0", 6) == 0;
    h.GnuMagic = std::memcmp(magic.data(), "ustar  \0", 8) == 0;
    if (h.PosixUstar) {
        const std::string prefix = TextOf(FieldOf(block, kPrefix));
        if (!prefix.empty()) h.Name = prefix + "/" + h.Name;
    }
    return h;
}

// Each record's length counts the whole record, its own digits and the newline included. Example:
// "30 mtime=1350244992.023960108\n" is 2+1+26+1 = 30 bytes. A repeated key is kept again. Empty
// data gives an empty list, not an empty optional.
std::optional<TPaxRecords> ParsePax(std::string_view data) {
    TPaxRecords out;
    while (!data.empty()) {
        const std::size_t space = data.find(' ');
        if (space == std::string_view::npos || space == 0 || space > 20) return std::nullopt;
        std::size_t len = 0;
        const auto [p, ec] = std::from_chars(data.data(), data.data() + space, len);
        if (ec != std::errc() || p != data.data() + space) return std::nullopt;
        // The length must reach past the space, stay inside the remaining data and end on a
        // newline. The record is split at its first "="; the key must be non-empty, but the value
        // may be empty.
        if (len <= space + 1 || len > data.size() || data[len - 1] != '\n') return std::nullopt;
        const std::string_view record = data.substr(space + 1, len - space - 2);
        const std::size_t eq = record.find('=');
        if (eq == std::string_view::npos || eq == 0) return std::nullopt;
        out.emplace_back(std::string(record.substr(0, eq)), std::string(record.substr(eq + 1)));
        data.remove_prefix(len);
    }
    return out;
}

std::string FormatPax(const TPaxRecords& records) {
    std::string out;
    for (const auto& [key, value] : records) {
        // The length counts itself: grow it until the digits fit.
        const std::size_t body = 1 + key.size() + 1 + value.size() + 1;
        // Example: "path" with value "a/b" has a body of 10. len starts at 11, which has 2 digits,
        // so it becomes 12, and 2+10 = 12 ends the loop with "12 path=a/b\n".
        std::size_t len = body + 1;
        while (std::to_string(len).size() + body != len)
            len = std::to_string(len).size() + body;
        out += std::to_string(len) + " " + key + "=" + value + "\n";
    }
    return out;
}

// The first nine fraction digits fill the nanoseconds (".5" gives 500000000). Later digits are
// still checked but add nothing, since scale has reached 0. "5." reads as 5 seconds; ".5" and a
// bare "-" are refused because the whole seconds are empty.
bool ParsePaxTime(std::string_view text, Int64& seconds, std::uint32_t& nanoseconds) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    if (whole.empty()) return false;
    std::uint64_t s = 0;
    const auto [p, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), s);
    if (ec != std::errc() || p != whole.data() + whole.size() ||
        s > static_cast<std::uint64_t>(kInt64Max))
        return false;
    std::uint32_t ns = 0;
    if (dot != std::string_view::npos) {
        const std::string_view frac = text.substr(dot + 1);
        std::uint32_t scale = 100000000;
        for (char c : frac) {
            if (c < '0' || c > '9') return false;
            ns += static_cast<std::uint32_t>(c - '0') * scale;
            scale /= 10;
        }
    }
    if (negative) {
        // -1.25 is 1.25 seconds before the epoch: -2 seconds and 0.75 of a second.
        seconds = -static_cast<Int64>(s) - (ns != 0 ? 1 : 0);
        nanoseconds = ns != 0 ? 1000000000u - ns : 0;
    } else {
        seconds = static_cast<Int64>(s);
        nanoseconds = ns;
    }
    return true;
}

// Only plain decimal digits are accepted: an empty text, a sign, trailing bytes or a value above
// kInt64Max gives an empty optional.
std::optional<Int64> ParsePaxSize(std::string_view text) {
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() ||
        v > static_cast<std::uint64_t>(kInt64Max))
        return std::nullopt;
    return static_cast<Int64>(v);
}

// Precondition: field is not empty. Its last byte is kept for the NUL, leaving width-1 octal
// digits, and value fits when it is below 8 to that power. At 21 or more digits, any non-negative
// Int64 fits; they are tested apart because a shift of 64 or more bits is undefined. Example: a
// 12-byte size field has 11 digits, so sizes from 8589934592 on go base-256.
void PutNumber(std::span<std::uint8_t> field, Int64 value) {
    const std::size_t digits = field.size() - 1;
    const bool fits = value >= 0 && (digits >= 21 || (value >> (3 * digits)) == 0);
    if (fits) {
        auto v = static_cast<std::uint64_t>(value);
        for (std::size_t i = digits; i-- > 0;) {
            field[i] = static_cast<std::uint8_t>('0' + (v & 7));
            v >>= 3;
        }
        field[digits] = 0;
        return;
    }
    // Base-256 fills the bytes after the first with the value's low bytes, from the end backwards.
    // In a 12-byte field those 11 bytes hold any Int64 with its sign extended.
    auto v = static_cast<std::uint64_t>(value);
    for (std::size_t i = field.size(); i-- > 1;) {
        field[i] = static_cast<std::uint8_t>(v & 0xFF);
        // An arithmetic shift keeps the sign bits of a negative number.
        v = static_cast<std::uint64_t>(static_cast<Int64>(v) >> 8);
    }
    field[0] = value < 0 ? 0xFF : 0x80;
}

// No NUL is written; the text ends because the block was zero-filled. A text as wide as the field
// leaves no NUL, and TextOf then reads to the field's end.
void PutText(std::span<std::uint8_t> field, std::string_view text) {
    std::memcpy(field.data(), text.data(), std::min(text.size(), field.size()));
}

// PutNumber on the first 7 bytes writes six octal digits and a NUL. The sum never exceeds 128776,
// which is below 8 to the sixth, so it is never base-256.
void SealHeader(std::span<std::uint8_t, kBlock> block) {
    std::span<std::uint8_t> sum = MutField(block, kChkSum);
    std::fill(sum.begin(), sum.end(), std::uint8_t{' '});
    const std::uint32_t value = HeaderSum(block);
    PutNumber(sum.first(7), value);
    sum[7] = ' ';
}

namespace {

// The 8-byte GNU magic makes ParseHeader set GnuMagic on these blocks, so no prefix is ever joined
// to their name.
TBlock BaseHeader(std::string_view uname, std::string_view gname) {
    TBlock b{};
    PutText(MutField(b, kMagic), std::string_view("ustar  \0", 8));
    PutText(MutField(b, kUName), uname);
    PutText(MutField(b, kGName), gname);
    return b;
}

void Append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace

// The header carries a fixed name, mode 0644, zero ids and date, and the data's length. Example: a
// 130-byte name plus its NUL is 131 bytes, so the record is 512 + 131 + 381 padding = 1024 bytes.
std::vector<std::uint8_t> BuildDataRecord(char typeFlag, std::string_view data,
                                          std::string_view uname, std::string_view gname) {
    TBlock b = BaseHeader(uname, gname);
    PutText(MutField(b, kName), typeFlag == 'x' ? "././@PaxHeader" : "././@LongLink");
    PutNumber(MutField(b, kMode), 0644);
    PutNumber(MutField(b, kUid), 0);
    PutNumber(MutField(b, kGid), 0);
    PutNumber(MutField(b, kSize), static_cast<Int64>(data.size()));
    PutNumber(MutField(b, kMTime), 0);
    b[kTypeFlag] = static_cast<std::uint8_t>(typeFlag);
    SealHeader(b);
    std::vector<std::uint8_t> out;
    Append(out, b);
    out.insert(out.end(), data.begin(), data.end());
    out.resize(out.size() +
               static_cast<std::size_t>(PaddingAfter(static_cast<Int64>(data.size()))));
    return out;
}

// A name of exactly 100 bytes fits the field without a NUL and gets no record. A longer one goes
// whole into the "L" record, while the header keeps its first 100 bytes; link names work alike
// with "K".
std::vector<std::uint8_t> BuildHeaders(const TWrittenHeader& hdr) {
    std::vector<std::uint8_t> out;
    const std::size_t nameMax = kName.Width;
    // The long records hold the name with a closing NUL, as GNU writes them.
    if (hdr.Name.size() > nameMax)
        Append(out, BuildDataRecord('L', hdr.Name + std::string(1, '\0'), hdr.UName, hdr.GName));
    if (hdr.LinkName.size() > kLinkName.Width)
        Append(out,
               BuildDataRecord('K', hdr.LinkName + std::string(1, '\0'), hdr.UName, hdr.GName));
    TBlock b = BaseHeader(hdr.UName, hdr.GName);
    PutText(MutField(b, kName), std::string_view(hdr.Name).substr(0, nameMax));
    PutText(MutField(b, kLinkName), std::string_view(hdr.LinkName).substr(0, kLinkName.Width));
    PutNumber(MutField(b, kMode), hdr.Mode & 07777);
    PutNumber(MutField(b, kUid), hdr.Uid);
    PutNumber(MutField(b, kGid), hdr.Gid);
    PutNumber(MutField(b, kSize), hdr.Size);
    PutNumber(MutField(b, kMTime), hdr.MTime);
    b[kTypeFlag] = static_cast<std::uint8_t>(hdr.TypeFlag);
    SealHeader(b);
    Append(out, b);
    return out;
}

} // namespace orvex::tar
