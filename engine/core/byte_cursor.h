// Little-endian readers and writers for on-disk header records.
//
// LoadLE16, LoadLE32 and LoadLE64 read one value at a pointer whose bytes the caller has
// already checked.
//
// ByteCursor walks a byte range and never reads past it. A read that does not fit sets the
// cursor's error, returns zero and leaves the offset where the failing read began; the error
// stays set, so every later read also returns zero, and one check after a run of reads tells
// whether all of them were whole. ByteWriter is its counterpart for building records.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace orvex {

// One load and, on a big-endian host, a byte swap: as cheap as a native load where it matters
// (signature scans, checksums).
inline std::uint16_t LoadLE16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
    return v;
}
inline std::uint32_t LoadLE32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}
inline std::uint64_t LoadLE64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

class ByteCursor {
public:
    ByteCursor() = default;
    ByteCursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit ByteCursor(std::span<const std::uint8_t> bytes)
        : data_(bytes.data()), size_(bytes.size()) {}

    std::uint8_t U8() {
        const std::uint8_t* p = Take(1);
        return p ? p[0] : 0;
    }
    std::uint16_t U16() {
        const std::uint8_t* p = Take(2);
        return p ? LoadLE16(p) : 0;
    }
    std::uint32_t U32() {
        const std::uint8_t* p = Take(4);
        return p ? LoadLE32(p) : 0;
    }
    std::uint64_t U64() {
        const std::uint8_t* p = Take(8);
        return p ? LoadLE64(p) : 0;
    }
    // The next n bytes as a view into the underlying data (empty on failure).
    std::span<const std::uint8_t> Bytes(std::size_t n) {
        const std::uint8_t* p = Take(n);
        return p ? std::span<const std::uint8_t>(p, n) : std::span<const std::uint8_t>();
    }
    void Skip(std::size_t n) { Take(n); }

    std::size_t Offset() const { return offset_; }
    std::size_t Size() const { return size_; }
    std::size_t Remaining() const { return failed_ ? 0 : size_ - offset_; }
    bool Ok() const { return !failed_; }
    bool Failed() const { return failed_; }
    // Offset and size of the read that failed first (meaningful only when Failed()).
    std::size_t ErrorOffset() const { return errorOffset_; }
    std::size_t ErrorSize() const { return errorSize_; }

private:
    const std::uint8_t* Take(std::size_t n) {
        if (failed_) return nullptr;
        if (n > size_ - offset_) {
            failed_ = true;
            errorOffset_ = offset_;
            errorSize_ = n;
            return nullptr;
        }
        const std::uint8_t* p = data_ + offset_;
        offset_ += n;
        return p;
    }

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t offset_ = 0;
    bool failed_ = false;
    std::size_t errorOffset_ = 0;
    std::size_t errorSize_ = 0;
};

// Appends little-endian values to a byte vector.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    ByteWriter& U8(std::uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    ByteWriter& U16(std::uint16_t v) {
        out_.push_back(static_cast<std::uint8_t>(v));
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
        return *this;
    }
    ByteWriter& U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    ByteWriter& U64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    ByteWriter& Bytes(std::span<const std::uint8_t> b) {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    ByteWriter& Bytes(const std::string& s) {
        out_.insert(out_.end(), s.begin(), s.end());
        return *this;
    }

private:
    std::vector<std::uint8_t>& out_;
};

} // namespace orvex
