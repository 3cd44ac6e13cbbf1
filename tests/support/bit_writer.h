// Bit writers for building codec streams in tests, one bit at a time: slow and plain, so that
// they share nothing with the codecs' own word-at-a-time readers and writers they check.
#pragma once

#include <cstdint>
#include <vector>

namespace orvex::test {

// Least significant bit of each byte first (deflate, implode).
class PlainLsbWriter {
public:
    // value's low n bits, least significant first (header fields, extra bits).
    void Bits(std::uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            Bit((value >> i) & 1);
    }
    // A Huffman codeword of n bits, most significant bit first.
    void Code(std::uint32_t code, unsigned n) {
        for (unsigned i = n; i-- > 0;)
            Bit((code >> i) & 1);
    }
    void Align() {
        while (nbits_ != 0)
            Bit(0);
    }
    void Byte(std::uint8_t b) { Bits(b, 8); }
    std::vector<std::uint8_t> Finish() {
        Align();
        return bytes_;
    }

private:
    void Bit(std::uint32_t b) {
        if (nbits_ == 0) bytes_.push_back(0);
        bytes_.back() |= static_cast<std::uint8_t>(b << nbits_);
        nbits_ = (nbits_ + 1) & 7;
    }
    std::vector<std::uint8_t> bytes_;
    unsigned nbits_ = 0;
};

// Most significant bit of each byte first (LZH, ARJ, ZOO). Fields and codewords alike go most
// significant bit first.
class PlainMsbWriter {
public:
    // value's low n bits, most significant first.
    void Bits(std::uint32_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;)
            Bit((value >> i) & 1);
    }
    // A Huffman codeword of n bits (the same order as any field).
    void Code(std::uint32_t code, unsigned n) { Bits(code, n); }
    void Align() {
        while (nbits_ != 0)
            Bit(0);
    }
    void Byte(std::uint8_t b) { Bits(b, 8); }
    std::vector<std::uint8_t> Finish() {
        Align();
        return bytes_;
    }

private:
    void Bit(std::uint32_t b) {
        if (nbits_ == 0) bytes_.push_back(0);
        bytes_.back() |= static_cast<std::uint8_t>(b << (7 - nbits_));
        nbits_ = (nbits_ + 1) & 7;
    }
    std::vector<std::uint8_t> bytes_;
    unsigned nbits_ = 0;
};

// Canonical codewords from code lengths (0 = unused symbol): codes of one length are
// consecutive in symbol order, and each length starts where the shorter ones left off, doubled.
// Lengths up to 16.
inline std::vector<std::uint32_t> CanonicalCodes(const std::vector<unsigned>& lengths) {
    unsigned count[17] = {};
    for (unsigned l : lengths)
        ++count[l];
    count[0] = 0;
    std::uint32_t next[17] = {};
    std::uint32_t code = 0;
    for (int bits = 1; bits < 17; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

} // namespace orvex::test
