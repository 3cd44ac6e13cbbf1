#include "engine/core/pe_resources.h"

#include "engine/core/byte_cursor.h"
#include "engine/core/stream_util.h"

namespace orvex {

namespace {

constexpr std::uint32_t kRtString = 6;
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;
// The loader accepts at most 96 sections; a resource directory with more entries than this
// is not one a real linker wrote.
constexpr std::uint32_t kMaxSections = 96;
constexpr std::uint32_t kMaxDirEntries = 4096;

} // namespace

bool PeStringResources::Load(TStream32& stream) {
    stream_ = &stream;
    fileSize_ = stream.Size();
    sections_.clear();
    rsrcRva_ = rsrcSize_ = stringDir_ = 0;

    std::uint8_t dos[64];
    if (ReadFullAt(stream, 0, dos, sizeof dos) != sizeof dos || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    ByteCursor dc(dos, sizeof dos);
    dc.Skip(0x3C);
    const std::int64_t peOffset = dc.U32();

    // "PE\0\0", the 20-byte file header, then the optional header.
    std::uint8_t fileHdr[24];
    if (ReadFullAt(stream, peOffset, fileHdr, sizeof fileHdr) != sizeof fileHdr) return false;
    ByteCursor fc(fileHdr, sizeof fileHdr);
    if (fc.U32() != 0x00004550u) return false;
    fc.U16(); // machine
    const std::uint16_t sectionCount = fc.U16();
    fc.Skip(12); // time stamp, symbol table, symbol count
    const std::uint16_t optSize = fc.U16();
    if (sectionCount == 0 || sectionCount > kMaxSections) return false;

    std::vector<std::uint8_t> opt = ReadBlockAt(stream, peOffset + 24, optSize);
    if (opt.size() != optSize) return false;
    ByteCursor oc(opt);
    const std::uint16_t magic = oc.U16();
    // The data directories follow the fixed part: 96 bytes in PE32, 112 in PE32+; the count
    // of directories sits in the last four bytes of the fixed part.
    std::size_t fixed;
    if (magic == 0x10B) {
        fixed = 96;
    } else if (magic == 0x20B) {
        fixed = 112;
    } else {
        return false;
    }
    ByteCursor cc(opt);
    cc.Skip(fixed - 4);
    const std::uint32_t dirCount = cc.U32();
    if (cc.Failed() || dirCount <= 2) return false;
    cc.Skip(2 * 8); // export and import tables
    rsrcRva_ = cc.U32();
    rsrcSize_ = cc.U32();
    if (cc.Failed() || rsrcRva_ == 0 || rsrcSize_ < 16) return false;

    const std::size_t tableSize = std::size_t{sectionCount} * 40;
    std::vector<std::uint8_t> table = ReadBlockAt(stream, peOffset + 24 + optSize, tableSize);
    if (table.size() != tableSize) return false;
    ByteCursor sc(table);
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        sc.Skip(8); // name
        Section s;
        s.virtualSize = sc.U32();
        s.virtualAddress = sc.U32();
        s.rawSize = sc.U32();
        s.rawOffset = sc.U32();
        sc.Skip(16); // relocations, line numbers, characteristics
        sections_.push_back(s);
    }

    const auto strings = FindEntry(0, kRtString);
    if (!strings || !(*strings & kSubdirectoryBit)) return false;
    stringDir_ = *strings & ~kSubdirectoryBit;
    return true;
}

std::int64_t PeStringResources::RvaToOffset(std::uint64_t rva, std::uint64_t size) const {
    for (const Section& s : sections_) {
        if (rva < s.virtualAddress) continue;
        const std::uint64_t delta = rva - s.virtualAddress;
        // Only the bytes the file holds for the section can be read.
        if (delta + size > s.rawSize) continue;
        const std::int64_t off = static_cast<std::int64_t>(s.rawOffset + delta);
        if (off + static_cast<std::int64_t>(size) > fileSize_) return -1;
        return off;
    }
    return -1;
}

std::optional<std::uint32_t> PeStringResources::FindEntry(std::uint32_t dirOffset,
                                                          std::int64_t id) {
    // Directory offsets count from the start of the resource data.
    if (dirOffset > rsrcSize_ || rsrcSize_ - dirOffset < 16) return std::nullopt;
    const std::int64_t at = RvaToOffset(std::uint64_t{rsrcRva_} + dirOffset, 16);
    std::uint8_t hdr[16];
    if (at < 0 || ReadFullAt(*stream_, at, hdr, sizeof hdr) != sizeof hdr) return std::nullopt;
    ByteCursor hc(hdr, sizeof hdr);
    hc.Skip(12);
    const std::uint32_t named = hc.U16();
    const std::uint32_t ids = hc.U16();
    const std::uint32_t count = std::min(named + ids, kMaxDirEntries);
    const std::uint32_t bytes = count * 8;
    if (count == 0 || (rsrcSize_ - dirOffset - 16) < bytes) return std::nullopt;
    const std::int64_t entriesAt = RvaToOffset(std::uint64_t{rsrcRva_} + dirOffset + 16, bytes);
    if (entriesAt < 0) return std::nullopt;
    std::vector<std::uint8_t> entries = ReadBlockAt(*stream_, entriesAt, bytes);
    if (entries.size() != bytes) return std::nullopt;
    ByteCursor ec(entries);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t name = ec.U32();
        const std::uint32_t data = ec.U32();
        if (id < 0) return data;
        // Named entries (high bit set) point at a string, not an identifier.
        if (!(name & kSubdirectoryBit) && name == static_cast<std::uint32_t>(id)) return data;
    }
    return std::nullopt;
}

std::optional<std::u16string> PeStringResources::String(std::uint32_t id, std::size_t maxChars) {
    if (stream_ == nullptr || stringDir_ == 0) return std::nullopt;
    // Strings come in blocks of sixteen: block n + 1 holds identifiers 16n .. 16n + 15.
    const auto block = FindEntry(stringDir_, std::int64_t{id / 16} + 1);
    if (!block || !(*block & kSubdirectoryBit)) return std::nullopt;
    const auto lang = FindEntry(*block & ~kSubdirectoryBit, -1);
    if (!lang || (*lang & kSubdirectoryBit)) return std::nullopt;

    // The data entry: RVA and size of the block, code page, reserved.
    if (*lang > rsrcSize_ || rsrcSize_ - *lang < 16) return std::nullopt;
    const std::int64_t entryAt = RvaToOffset(std::uint64_t{rsrcRva_} + *lang, 16);
    std::uint8_t entry[16];
    if (entryAt < 0 || ReadFullAt(*stream_, entryAt, entry, sizeof entry) != sizeof entry)
        return std::nullopt;
    ByteCursor ec(entry, sizeof entry);
    const std::uint32_t dataRva = ec.U32();
    const std::uint32_t dataSize = ec.U32();
    const std::int64_t dataAt = RvaToOffset(dataRva, dataSize);
    if (dataAt < 0) return std::nullopt;

    // Each string is a 16-bit length and that many UTF-16 units, without terminator.
    std::int64_t pos = 0;
    for (std::uint32_t k = 0; k <= id % 16; ++k) {
        std::uint8_t lenBytes[2];
        if (pos + 2 > dataSize || ReadFullAt(*stream_, dataAt + pos, lenBytes, 2) != 2)
            return std::nullopt;
        const std::int64_t len = lenBytes[0] | (lenBytes[1] << 8);
        if (pos + 2 + 2 * len > dataSize) return std::nullopt;
        if (k == id % 16) {
            const std::int64_t take =
                std::min<std::int64_t>(len, static_cast<std::int64_t>(maxChars));
            std::vector<std::uint8_t> raw = ReadBlockAt(*stream_, dataAt + pos + 2, 2 * take);
            if (static_cast<std::int64_t>(raw.size()) != 2 * take) return std::nullopt;
            std::u16string s;
            for (std::int64_t j = 0; j < take; ++j)
                s.push_back(static_cast<char16_t>(raw[2 * j] | (raw[2 * j + 1] << 8)));
            return s;
        }
        pos += 2 + 2 * len;
    }
    return std::nullopt;
}

} // namespace orvex
