// Just enough of a 7z archive with a plain (not compressed, not encrypted) header to take out its
// first folder for the coder tests: the packed streams' bytes, the coders with their properties,
// how the coders are bound and the folder's unpacked sizes. Archives made with -mhc=off by the
// peer tools have such headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvex::test {

struct Plain7zCoder {
    std::vector<std::uint8_t> id;
    std::vector<std::uint8_t> props;
    std::uint64_t numIn = 1;
    std::uint64_t numOut = 1;
};

struct Plain7zFolder {
    std::vector<std::vector<std::uint8_t>> packed; // the packed streams, in header order
    std::vector<Plain7zCoder> coders;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bindPairs; // (in index, out index)
    std::vector<std::uint64_t> packedInputs; // coder input index of each packed stream
    std::vector<std::uint64_t> unpackSizes;  // one per coder output
};

namespace plain7z_detail {

struct Cursor {
    const std::string& s;
    std::size_t pos;
    bool ok = true;

    std::uint8_t Byte() {
        if (pos >= s.size()) {
            ok = false;
            return 0;
        }
        return static_cast<std::uint8_t>(s[pos++]);
    }
    // The header's variable-length number: the leading one bits of the first byte count the
    // little-endian bytes that follow; the rest of the first byte is the high part.
    std::uint64_t Number() {
        const std::uint8_t first = Byte();
        std::uint8_t mask = 0x80;
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0) {
                const std::uint64_t high = first & (mask - 1u);
                return value | (high << (8 * i));
            }
            value |= std::uint64_t{Byte()} << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    std::uint64_t Le(int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= std::uint64_t{Byte()} << (8 * i);
        return v;
    }
};

} // namespace plain7z_detail

// The first folder of the archive file's bytes, nullopt when the header is not of this plain form.
inline std::optional<Plain7zFolder> ReadPlain7zFolder(const std::string& file) {
    plain7z_detail::Cursor start{file, 12};
    const std::uint64_t nextOffset = start.Le(8);
    if (!start.ok || file.size() < 32 || nextOffset > file.size() - 32) return std::nullopt;
    plain7z_detail::Cursor c{file, 32 + static_cast<std::size_t>(nextOffset)};
    if (c.Byte() != 0x01 || c.Byte() != 0x04 || c.Byte() != 0x06) return std::nullopt;
    Plain7zFolder f;
    const std::uint64_t packPos = c.Number();
    const std::uint64_t numPack = c.Number();
    if (c.Byte() != 0x09 || numPack > 64) return std::nullopt;
    std::uint64_t at = 32 + packPos;
    for (std::uint64_t i = 0; i < numPack; ++i) {
        const std::uint64_t size = c.Number();
        if (at > file.size() || size > file.size() - at) return std::nullopt;
        f.packed.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                              file.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    // Skip to the end of the pack info (the packed streams' CRCs, if any, are not needed).
    while (c.ok && c.Byte() != 0x07) {
    }
    if (c.Byte() != 0x0B || c.Number() < 1 || c.Byte() != 0) return std::nullopt;
    const std::uint64_t numCoders = c.Number();
    if (numCoders > 8) return std::nullopt;
    std::uint64_t totalIn = 0, totalOut = 0;
    for (std::uint64_t i = 0; i < numCoders; ++i) {
        const std::uint8_t flags = c.Byte();
        Plain7zCoder coder;
        for (int k = 0; k < (flags & 0x0F); ++k)
            coder.id.push_back(c.Byte());
        if (flags & 0x10) {
            coder.numIn = c.Number();
            coder.numOut = c.Number();
        }
        if (flags & 0x20) {
            const std::uint64_t n = c.Number();
            for (std::uint64_t k = 0; k < n && c.ok; ++k)
                coder.props.push_back(c.Byte());
        }
        totalIn += coder.numIn;
        totalOut += coder.numOut;
        f.coders.push_back(coder);
    }
    for (std::uint64_t i = 0; i + 1 < totalOut; ++i) {
        const std::uint64_t in = c.Number();
        f.bindPairs.emplace_back(in, c.Number());
    }
    const std::uint64_t numPacked = totalIn - f.bindPairs.size();
    if (numPacked == 1) {
        for (std::uint64_t i = 0; i < totalIn; ++i) {
            bool bound = false;
            for (const auto& bp : f.bindPairs)
                bound = bound || bp.first == i;
            if (!bound) f.packedInputs.push_back(i);
        }
    } else {
        for (std::uint64_t i = 0; i < numPacked; ++i)
            f.packedInputs.push_back(c.Number());
    }
    if (c.Byte() != 0x0C) return std::nullopt;
    for (std::uint64_t i = 0; i < totalOut; ++i)
        f.unpackSizes.push_back(c.Number());
    if (!c.ok) return std::nullopt;
    return f;
}

} // namespace orvex::test
