#include "engine/codecs/common/huffman.h"

#include <algorithm>
#include <cstring>

namespace orvex::codecs::huffman {
namespace {

inline std::uint32_t ReverseBits(std::uint32_t v, unsigned n) {
    std::uint32_t r = 0;
    for (unsigned i = 0; i < n; ++i) {
        r = (r << 1) | (v & 1);
        v >>= 1;
    }
    return r;
}

// The slot of a (sub)table of 2^bits entries that the len-bit codeword cw (len <= bits) starts
// at, and the step between the slots it fills. LSB first: the codeword arrives first bit
// first, i.e. reversed in the low bits of the buffer, so every index whose low len bits are
// the reversed codeword is one of its slots. MSB first: the codeword stands in the high bits of
// the index, so its slots are the 2^(bits - len) consecutive ones from cw << (bits - len).
template <BitOrder order>
inline void FillCode(std::uint32_t* table, unsigned bits, std::uint32_t cw, unsigned len,
                     std::uint32_t entry) {
    if constexpr (order == BitOrder::kLsbFirst) {
        const std::uint32_t size = 1u << bits;
        for (std::uint32_t i = ReverseBits(cw, len); i < size; i += 1u << len)
            table[i] = entry;
    } else {
        std::uint32_t* const from = table + (cw << (bits - len));
        std::fill(from, from + (1u << (bits - len)), entry);
    }
}

template <BitOrder order>
bool Build(std::uint32_t* table, unsigned tableBits, const std::uint8_t* lengths, unsigned symbols,
           const std::uint32_t* symbolEntries, Incomplete rule) {
    if (tableBits == 0 || tableBits > kMaxTableBits) return false;
    unsigned count[kMaxCodeLength + 1] = {};
    for (unsigned s = 0; s < symbols; ++s) {
        if (lengths[s] > kMaxCodeLength) return false;
        ++count[lengths[s]];
    }
    count[0] = 0;

    unsigned maxLength = 0;
    int left = 1; // codewords still free at the current length
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        left = left * 2 - static_cast<int>(count[len]);
        if (left < 0) return false;
        if (count[len]) maxLength = len;
    }

    const std::uint32_t primarySize = 1u << tableBits;
    if (left > 0) {
        if (rule == Incomplete::kRefuse || maxLength > 1) return false;
        std::fill(table, table + primarySize, kInvalid);
        if (maxLength == 0) return true;
    }

    // First canonical codeword (most significant bit first) of each length.
    std::uint32_t next[kMaxCodeLength + 2] = {};
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }

    // Codes longer than the primary width: size each subtable by the longest code under its
    // prefix, then lay the subtables out after the primary table.
    std::uint8_t subBits[1u << kMaxTableBits];
    std::uint32_t subStart[1u << kMaxTableBits];
    if (maxLength > tableBits) {
        std::memset(subBits, 0, primarySize);
        std::uint32_t scan[kMaxCodeLength + 2];
        std::memcpy(scan, next, sizeof scan);
        for (unsigned s = 0; s < symbols; ++s) {
            const unsigned len = lengths[s];
            if (len <= tableBits) continue;
            const std::uint32_t prefix = scan[len]++ >> (len - tableBits);
            subBits[prefix] =
                std::max<std::uint8_t>(subBits[prefix], static_cast<std::uint8_t>(len - tableBits));
        }
        std::uint32_t offset = primarySize;
        for (std::uint32_t prefix = 0; prefix < primarySize; ++prefix) {
            if (!subBits[prefix]) continue;
            subStart[prefix] = offset;
            FillCode<order>(table, tableBits, prefix, tableBits,
                            kSubtable | (offset << 16) |
                                (std::uint32_t{subBits[prefix]} << kSubtableBitsShift));
            offset += 1u << subBits[prefix];
        }
    }

    for (unsigned s = 0; s < symbols; ++s) {
        const unsigned len = lengths[s];
        if (!len) continue;
        const std::uint32_t cw = next[len]++;
        const std::uint32_t entry = symbolEntries[s] | len;
        if (len <= tableBits) {
            FillCode<order>(table, tableBits, cw, len, entry);
        } else {
            const unsigned tail = len - tableBits;
            const std::uint32_t prefix = cw >> tail;
            FillCode<order>(table + subStart[prefix], subBits[prefix], cw & ((1u << tail) - 1),
                            tail, entry);
        }
    }
    return true;
}

} // namespace

bool BuildDecodeTable(std::uint32_t* table, unsigned tableBits, const std::uint8_t* lengths,
                      unsigned symbols, const std::uint32_t* symbolEntries, BitOrder order,
                      Incomplete rule) {
    return order == BitOrder::kLsbFirst
               ? Build<BitOrder::kLsbFirst>(table, tableBits, lengths, symbols, symbolEntries, rule)
               : Build<BitOrder::kMsbFirst>(table, tableBits, lengths, symbols, symbolEntries,
                                            rule);
}

} // namespace orvex::codecs::huffman
