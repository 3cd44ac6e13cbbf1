// Bit output for codecs whose codes start at the most significant bit of each byte (LZH, ARJ,
// ZOO).
//
// Bits collect in a 64-bit buffer, the first bit of the stream in bit 63; a value put with n
// bits is written from its most significant bit down. Flush() stores the whole buffer as eight
// big-endian bytes at once and advances only past the complete bytes, so the output span must
// have kSlack bytes of room beyond what the stream itself needs; the bytes past the advance are
// overwritten by the next Flush() or AlignToByte().
//
// Put() takes up to kMaxPutBits at a time; a caller that has put more than 32 bits since the
// last Flush() must flush before putting more (BitCount() + n must stay below 64).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvex::codecs {

class MsbBitWriter {
public:
    // Room a writer needs past the last byte of the stream for its eight-byte stores.
    static constexpr std::size_t kSlack = 8;
    static constexpr unsigned kMaxPutBits = 32;

    void Reset(std::uint8_t* out) {
        out_ = out;
        bits_ = 0;
        count_ = 0;
    }
    // Continues on a new output span, keeping the bits not yet stored.
    void SetOutput(std::uint8_t* out) { out_ = out; }

    std::uint8_t* Out() const { return out_; }
    unsigned BitCount() const { return count_; }

    // Appends the low n bits of value, most significant first (the bits above n must be zero).
    void Put(std::uint64_t value, unsigned n) {
        // Below the count_ bits held: 64 - count_ - n bits of room, taken as two shifts so that
        // n = 0 on an empty buffer is not a shift by 64.
        bits_ |= (value << (63 - count_ - n)) << 1;
        count_ += n;
    }

    // Stores the complete bytes held; fewer than eight bits stay.
    void Flush() {
        std::uint64_t word = bits_;
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        std::memcpy(out_, &word, 8);
        const unsigned whole = count_ >> 3;
        out_ += whole;
        // A shift by 64 is undefined; whole is 8 only when count_ is 64, which Put() never
        // allows, but keep the buffer correct for that case as well.
        bits_ = whole < 8 ? bits_ << (whole * 8) : 0;
        count_ &= 7;
    }

    // Pads to the next byte boundary with zero bits and stores everything held.
    void AlignToByte() {
        count_ = (count_ + 7) & ~7u;
        Flush();
    }

    // Writes bytes directly; the writer must be on a byte boundary with nothing held.
    void PutBytes(const std::uint8_t* data, std::size_t size) {
        if (size != 0) std::memcpy(out_, data, size);
        out_ += size;
    }

private:
    std::uint8_t* out_ = nullptr;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
};

} // namespace orvex::codecs
