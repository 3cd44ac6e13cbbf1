// Decode tables for canonical Huffman codes, built from the codeword lengths a stream sends.
//
// Two bit orders use them. Deflate (and implode) pack codewords into bytes from the least
// significant bit up, the first bit of a codeword first, so in an LsbBitReader's buffer a
// codeword stands reversed in the low bits. LZH, ARJ and ZOO pack from the most significant
// bit down, so in an MsbBitReader's buffer a codeword stands as it is, at the top.
//
// A table is a primary table of 2^tableBits entries, indexed by the next tableBits bits of the
// stream as the reader holds them, followed by room for subtables. Codes longer than tableBits
// continue in a subtable: the primary entry of their first tableBits bits points at it, and the
// subtable is indexed by the bits that follow. A code of length len <= tableBits fills every
// primary slot whose first len bits are its codeword (2^(tableBits - len) of them).
//
// An entry is 32 bits. The builder owns these fields:
//   bits  0..4   bits to consume: the codeword length (in a subtable pointer: unused)
//   bits  8..12  in a subtable pointer: the width of the subtable's index
//   bit  14      exceptional: an invalid code (the codec may give its own symbols the bit too)
//   bit  15      subtable pointer
//   bits 16..31  in a subtable pointer: the subtable's start index
// Every other bit of a symbol's entry is the codec's own (what the symbol means): the builder
// ORs the codeword length into the entry the codec gives for the symbol. Subtable entries carry
// the full codeword length too, so a decoder consumes entry & kLengthMask in both cases.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::codecs::huffman {

inline constexpr unsigned kMaxCodeLength = 16;
inline constexpr unsigned kMaxTableBits = 12;

inline constexpr std::uint32_t kLengthMask = 0x1F;
inline constexpr unsigned kSubtableBitsShift = 8;
inline constexpr std::uint32_t kExceptional = 1u << 14;
inline constexpr std::uint32_t kSubtable = 1u << 15;
// A slot no codeword reaches (only in an incomplete code). It consumes one bit: one bit is all
// it takes to see that the code is not there.
inline constexpr std::uint32_t kInvalid = kExceptional | 1u;

enum class BitOrder : std::uint8_t {
    kLsbFirst, // codewords start at the least significant bit of each byte (deflate)
    kMsbFirst, // codewords start at the most significant bit of each byte (LZH, ARJ, ZOO)
};

// Which codes that do not fill the whole code space a format accepts.
enum class Incomplete : std::uint8_t {
    kRefuse,
    // No codes at all, or a single code of length 1: what deflate encoders produce
    // legitimately for the literal/length and distance codes.
    kAllowEmptyOrSingle,
};

// Entries a table needs for the given primary width, symbol count and longest code: the
// primary table plus the most its subtables can take (a subtable serves the codes of one
// primary prefix, so there are at most as many as symbols, each of at most
// 2^(maxLength - tableBits) entries).
constexpr std::size_t TableSize(unsigned tableBits, unsigned symbols, unsigned maxLength) {
    return (std::size_t{1} << tableBits) +
           (maxLength > tableBits ? std::size_t{symbols} << (maxLength - tableBits) : 0);
}

// Builds the decode table of the canonical code whose codeword lengths are lengths[0, symbols)
// (0 = symbol unused) into table, which must have TableSize(tableBits, symbols, longest code)
// entries and at most 65536. symbolEntries[s] is what symbol s decodes to (bits 0..4 and 15
// clear). Returns false, with the table in an unspecified state, when the lengths do not form
// a usable prefix code: a length above kMaxCodeLength, over-subscribed (more codewords than
// the lengths allow), or incomplete where the rule does not allow it. tableBits is 1 to
// kMaxTableBits.
bool BuildDecodeTable(std::uint32_t* table, unsigned tableBits, const std::uint8_t* lengths,
                      unsigned symbols, const std::uint32_t* symbolEntries, BitOrder order,
                      Incomplete rule);

// The entry for the next code in an LsbBitReader's buffer (next stream bit in bit 0). The
// buffer needs to hold the code's bits only; bits past them may be anything.
inline std::uint32_t LookupLsb(const std::uint32_t* table, std::uint64_t bits, unsigned tableBits) {
    std::uint32_t e = table[bits & ((std::uint64_t{1} << tableBits) - 1)];
    if (e & kSubtable) [[unlikely]]
        e = table[(e >> 16) +
                  ((bits >> tableBits) & ((1u << ((e >> kSubtableBitsShift) & 0x1F)) - 1))];
    return e;
}

// The entry for the next code in an MsbBitReader's buffer (next stream bit in bit 63).
inline std::uint32_t LookupMsb(const std::uint32_t* table, std::uint64_t bits, unsigned tableBits) {
    std::uint32_t e = table[bits >> (64 - tableBits)];
    if (e & kSubtable) [[unlikely]]
        e = table[(e >> 16) + ((bits << tableBits) >> (64 - ((e >> kSubtableBitsShift) & 0x1F)))];
    return e;
}

} // namespace orvex::codecs::huffman
