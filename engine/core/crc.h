// The engine's two checksums.
//
// CRC-32 (ISO 3309 / ITU-T V.42, reflected polynomial 0xEDB88320), as ZIP, gzip and most
// other formats store it: the running value starts at 0xFFFFFFFF and the stored value is its
// complement. CRC-16/ARC (reflected polynomial 0xA001) starts at 0 and is stored as it runs.
//
// A running checksum belongs to whoever computes it (an entry, a stream, an operation); there is
// no process-wide running value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex {

// Adds bytes to a running CRC-32 (not complemented). Start from kCrc32Init; the stored value
// is ~running.
std::uint32_t Crc32Update(std::uint32_t running, const void* data, std::size_t size);
// Adds bytes to a running CRC-16/ARC. Start from 0; the stored value is the running value.
std::uint16_t Crc16Update(std::uint16_t running, const void* data, std::size_t size);

inline constexpr std::uint32_t kCrc32Init = 0xFFFFFFFFu;

// The stored CRC-32 of a whole buffer.
inline std::uint32_t Crc32(const void* data, std::size_t size) {
    return ~Crc32Update(kCrc32Init, data, size);
}
// The stored CRC-16/ARC of a whole buffer.
inline std::uint16_t Crc16(const void* data, std::size_t size) {
    return Crc16Update(0, data, size);
}

class TCrc32 {
public:
    void Update(const void* data, std::size_t size) {
        running_ = Crc32Update(running_, data, size);
    }
    void Reset() { running_ = kCrc32Init; }
    // The value as formats store it.
    std::uint32_t Value() const { return ~running_; }

private:
    std::uint32_t running_ = kCrc32Init;
};

class TCrc16 {
public:
    void Update(const void* data, std::size_t size) {
        running_ = Crc16Update(running_, data, size);
    }
    void Reset() { running_ = 0; }
    std::uint16_t Value() const { return running_; }

private:
    std::uint16_t running_ = 0;
};

enum class TCrcWidth : std::uint8_t { k16 = 16, k32 = 32 };

// A checksum of either width, for the code paths that serve both ZIP-style (32-bit) and
// ARC/LHA-style (16-bit) entries and choose the width per entry.
class TCrcAccumulator {
public:
    explicit TCrcAccumulator(TCrcWidth width) : width_(width) { Reset(); }

    void UpdateCrcBuffer(const void* data, std::size_t size) {
        if (width_ == TCrcWidth::k32)
            running_ = Crc32Update(running_, data, size);
        else
            running_ = Crc16Update(static_cast<std::uint16_t>(running_), data, size);
    }
    void Reset() { running_ = width_ == TCrcWidth::k32 ? kCrc32Init : 0; }
    TCrcWidth Width() const { return width_; }
    // The stored value (a CRC-16 in the low 16 bits).
    std::uint32_t Value() const { return width_ == TCrcWidth::k32 ? ~running_ : running_; }

private:
    TCrcWidth width_;
    std::uint32_t running_ = 0;
};

namespace crc_detail {
// The two CRC-32 paths behind Crc32Update, exposed so that tests can check each one whatever
// the CPU picks. The carry-less multiply path may only be called when HasCarrylessMultiply().
std::uint32_t Crc32UpdateTables(std::uint32_t running, const void* data, std::size_t size);
std::uint32_t Crc32UpdateCarryless(std::uint32_t running, const void* data, std::size_t size);
bool HasCarrylessMultiply();
} // namespace crc_detail

} // namespace orvex
