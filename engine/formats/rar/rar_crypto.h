// The RAR family's ciphers and checksums: the key derivations of RAR 3 (AES-128, SHA-1 rounds)
// and RAR 5 (AES-256, PBKDF2-HMAC-SHA256 with its password check value and the key that turns
// stored checksums into keyed ones), AES in CBC mode over OpenSSL, and BLAKE2sp (eight
// BLAKE2s lanes fed 64-byte blocks in turn, and a root over their digests).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace orvex::rar {

using TRarKey3 = std::array<std::uint8_t, 16>;
using TDigest32 = std::array<std::uint8_t, 32>;

// RAR 3: the AES-128 key and IV for password (UTF-8; used as UTF-16LE, at most 127 characters)
// and an 8-byte salt (empty for files written without one).
struct TRar3Key {
    TRarKey3 Key{};
    TRarKey3 Iv{};
};
TRar3Key DeriveRar3Key(const std::string& password, std::span<const std::uint8_t> salt);

// RAR 5: the values PBKDF2-HMAC-SHA256 gives after 2^log2Count iterations (the AES-256 key),
// 16 more (the key of keyed checksums) and 32 more (folded to the 8-byte password check).
struct TRar5Key {
    TDigest32 Key{};
    TDigest32 HashKey{};
    std::array<std::uint8_t, 8> Check{};
};
// False when log2Count is beyond what the format allows (24).
bool DeriveRar5Key(const std::string& password, std::span<const std::uint8_t> salt,
                   unsigned log2Count, TRar5Key& out);
// The stored CRC-32 and BLAKE2sp of an encrypted RAR 5 file whose record asks for keyed
// checksums: each is run through HMAC-SHA256 under the hash key.
std::uint32_t KeyedCrc32(const TDigest32& hashKey, std::uint32_t crc);
TDigest32 KeyedBlake2(const TDigest32& hashKey, const TDigest32& digest);
// The first four bytes of SHA-256 over the check value (what RAR 5 stores beside it).
bool CheckValueSound(std::span<const std::uint8_t> check12);

// AES in CBC mode, deciphering whole 16-byte blocks in place (a tail shorter than a block is
// left as it is).
class TAesCbc {
public:
    TAesCbc(std::span<const std::uint8_t> key, std::span<const std::uint8_t, 16> iv);
    ~TAesCbc();
    TAesCbc(const TAesCbc&) = delete;
    TAesCbc& operator=(const TAesCbc&) = delete;
    bool Ok() const { return ok_; }
    void Decipher(std::uint8_t* data, std::size_t size);

private:
    void* ctx_ = nullptr;
    bool ok_ = false;
};

// BLAKE2sp, as RAR 5 stores it for a file.
class TBlake2sp {
public:
    TBlake2sp();
    ~TBlake2sp();
    void Update(const std::uint8_t* data, std::size_t size);
    TDigest32 Final();

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace orvex::rar
