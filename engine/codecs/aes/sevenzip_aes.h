// The 7z container's encryption: AES-256 in CBC mode with a key stretched from the password by
// SHA-256 (the salt, the password as UTF-16LE and an 8-byte little-endian counter, hashed
// 2^cycles times; 63 cycles means no hashing: the key is salt and password, zero-padded), over
// OpenSSL's primitives.
//
// Properties as the container stores them: a first byte with the cycle count (bits 0..5) and
// whether a salt (bit 7) and an IV (bit 6) follow; when either does, a second byte with the salt
// size - 1 (high nibble, added to bit 7) and the IV size - 1 (low nibble, added to bit 6); then
// the salt and the IV (zero-padded to 16 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/codecs/codec.h"

namespace orvex::codecs {

struct SevenZipAesProps {
    unsigned cyclesPower = 19;
    std::vector<std::uint8_t> salt; // 0..16 bytes
    std::array<std::uint8_t, 16> iv{};
};

// Parses stored properties; nullopt when they are malformed (a salt or IV longer than 16
// bytes, bytes missing).
std::optional<SevenZipAesProps> ParseSevenZipAesProps(std::span<const std::uint8_t> props);
std::vector<std::uint8_t> SerializeSevenZipAesProps(const SevenZipAesProps& props);

// The AES key of a UTF-8 password. Cycle counts above 24 (other than 63) are refused (nullopt),
// as is a cancel during the hashing.
std::optional<std::array<std::uint8_t, 32>> DeriveSevenZipKey(const SevenZipAesProps& props,
                                                              std::string_view passwordUtf8,
                                                              const bool* cancel = nullptr);

// Decrypts the CBC stream read from source (whole 16-byte blocks; a short last block is a data
// error). The output is the padded plaintext; the container trims it to the decoded size.
class SevenZipAesDecoder : public CodecReader {
public:
    SevenZipAesDecoder();
    ~SevenZipAesDecoder() override;
    SevenZipAesDecoder(const SevenZipAesDecoder&) = delete;
    SevenZipAesDecoder& operator=(const SevenZipAesDecoder&) = delete;

    void Start(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 16>& iv,
               CodecSource source, const bool* cancel = nullptr);
    std::size_t Read(std::uint8_t* buffer, std::size_t size) override;
    CodecResult Result() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Encrypts to sink; Finish pads the last block with zeros.
class SevenZipAesEncoder {
public:
    SevenZipAesEncoder();
    ~SevenZipAesEncoder();
    SevenZipAesEncoder(const SevenZipAesEncoder&) = delete;
    SevenZipAesEncoder& operator=(const SevenZipAesEncoder&) = delete;

    void Start(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 16>& iv,
               CodecSink sink);
    bool Write(const std::uint8_t* data, std::size_t size);
    bool Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace orvex::codecs
