// The range coder the 7z container uses for PPMd: a 32-bit range with byte-wise normalisation
// whenever the range falls below 2^24, and on the encoding side a 64-bit low with a cache
// byte for carries. The stream starts with a zero byte and ends with the five bytes that hold
// the low end of the last interval.
#pragma once

#include <cstdint>

#include "engine/codecs/ppmd/ppmd7_model.h"

namespace orvex::codecs::ppmd {

inline constexpr std::uint32_t kRangeTop = 1u << 24;

// In: a byte source with `std::uint8_t ReadByte()` (zero past the end).
template <class In> class RangeDecoder7z {
public:
    explicit RangeDecoder7z(In& in) : in_(in) {}

    // False when the first byte is not zero or the code is out of range.
    bool Init() {
        code_ = 0;
        range_ = 0xFFFFFFFFu;
        if (in_.ReadByte() != 0) return false;
        for (int i = 0; i < 4; i++)
            code_ = (code_ << 8) | in_.ReadByte();
        return code_ < 0xFFFFFFFFu;
    }

    std::uint32_t Threshold(std::uint32_t total) { return code_ / (range_ /= total); }

    void Decode(std::uint32_t start, std::uint32_t size) {
        code_ -= start * range_;
        range_ *= size;
        Normalize();
    }

    unsigned DecodeBit(std::uint32_t size0) {
        const std::uint32_t bound = (range_ >> kBinTotalBits) * size0;
        if (code_ < bound) {
            range_ = bound;
            Normalize();
            return 0;
        }
        code_ -= bound;
        range_ -= bound;
        Normalize();
        return 1;
    }

    // What is left of the code: zero at the end of a stream that was flushed completely.
    std::uint32_t Code() const { return code_; }

private:
    void Normalize() {
        while (range_ < kRangeTop) {
            code_ = (code_ << 8) | in_.ReadByte();
            range_ <<= 8;
        }
    }

    In& in_;
    std::uint32_t range_ = 0xFFFFFFFFu;
    std::uint32_t code_ = 0;
};

// Out: a byte sink with `void WriteByte(std::uint8_t)`.
template <class Out> class RangeEncoder7z {
public:
    explicit RangeEncoder7z(Out& out) : out_(out) {}

    void Encode(std::uint32_t start, std::uint32_t size, std::uint32_t total) {
        low_ += start * (range_ /= total);
        range_ *= size;
        Normalize();
    }

    void EncodeBit0(std::uint32_t size0) {
        range_ = (range_ >> kBinTotalBits) * size0;
        Normalize();
    }

    void EncodeBit1(std::uint32_t size0) {
        const std::uint32_t bound = (range_ >> kBinTotalBits) * size0;
        low_ += bound;
        range_ -= bound;
        Normalize();
    }

    void Reset() {
        low_ = 0;
        range_ = 0xFFFFFFFFu;
        cache_ = 0;
        cacheSize_ = 1;
    }

    void Flush() {
        for (int i = 0; i < 5; i++)
            ShiftLow();
    }

private:
    void Normalize() {
        while (range_ < kRangeTop) {
            range_ <<= 8;
            ShiftLow();
        }
    }

    void ShiftLow() {
        if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            std::uint8_t temp = cache_;
            do {
                out_.WriteByte(
                    static_cast<std::uint8_t>(temp + static_cast<std::uint8_t>(low_ >> 32)));
                temp = 0xFF;
            } while (--cacheSize_ != 0);
            cache_ = static_cast<std::uint8_t>(static_cast<std::uint32_t>(low_) >> 24);
        }
        cacheSize_++;
        low_ = static_cast<std::uint32_t>(low_) << 8;
    }

    Out& out_;
    std::uint64_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFFu;
    std::uint8_t cache_ = 0;
    std::uint64_t cacheSize_ = 1;
};

} // namespace orvex::codecs::ppmd
