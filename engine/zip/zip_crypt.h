// ZIP encryption: the traditional cipher (method emZip_V2), WinZip AES in its AE-1 and AE-2
// forms (TtslAES), and the header cipher that enciphers the engine's "PL", "PN" and "P\"
// records.
//
// AES, SHA-1, HMAC and PBKDF2 are libcrypto's; the ZIP framing around them is ours: the key
// derivation layout (AES key, MAC key, 2-byte password verifier), counter mode with a
// little-endian counter that starts at 1, and the 10-byte authentication code over the
// ciphertext.
//
// Nothing here is shared between operations: every entry and every enciphered record has its
// own key triple or AES context. Random bytes (the 12-byte header, salts) come from the
// operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/stream.h"
#include "engine/core/tslConsts.h"
#include "engine/zip/zip_records.h"

namespace orvex {

class TEntryCipher;
struct TCipherRequest;

// ---- traditional cipher ----

// The working key triple of the traditional cipher.
//
//   update with byte c:  key0 = crc32(key0, c)
//                        key1 = (key1 + (key0 & 0xFF)) * 134775813 + 1
//                        key2 = crc32(key2, key1 >> 24)
//   key-stream byte:     t = (key2 | 2) & 0xFFFF;  ((t * (t ^ 1)) >> 8) & 0xFF
//
// The keys are always updated with the plain byte, so deciphering and enciphering differ only
// in which side of the XOR that byte is on.
class TZipCryptKeys {
public:
    TZipCryptKeys() = default;
    explicit TZipCryptKeys(const TSeedKeyRecord& seed) { Reset(seed); }

    void Reset(const TSeedKeyRecord& seed);
    // Reset to seed, then one update per password byte.
    void Init(const TSeedKeyRecord& seed, std::string_view password);

    void Update(std::uint8_t plain);
    std::uint8_t StreamByte() const {
        const std::uint32_t t = (k2_ | 2u) & 0xFFFFu;
        return static_cast<std::uint8_t>((t * (t ^ 1u)) >> 8);
    }
    // In place: cipher text to plain text, and back.
    void Decipher(std::uint8_t* data, std::size_t size);
    void Encipher(std::uint8_t* data, std::size_t size);

    TSeedKeyRecord State() const { return {{k0_, k1_, k2_}}; }

private:
    std::uint32_t k0_ = 0, k1_ = 0, k2_ = 0;
};

// A seed triple as a setting holds it: the data keys of traditional encryption (default: the
// standard initial keys) or the header keys of enciphered directories (default: the engine's
// pinned triple). A seed other than the default opens only archives written with it.
class TSeedKeys {
public:
    explicit TSeedKeys(TSeedKeyType type = skDataKeys);

    DWord Key0 = 0, Key1 = 0, Key2 = 0;
    TSeedKeyType SeedKeyType() const { return type_; }

    void SetKeys(DWord k0, DWord k1, DWord k2);
    // Decimal texts, as a settings file stores them. False, and nothing changed, unless all
    // three are plain decimal numbers of 0..4294967295.
    bool SetKeys(std::string_view k0, std::string_view k1, std::string_view k2);
    void SetDefaultKeys();
    TSeedKeyRecord Record() const { return {{Key0, Key1, Key2}}; }

private:
    TSeedKeyType type_;
};

// The default seed of a kind of triple.
TSeedKeyRecord DefaultSeedKeys(TSeedKeyType type);

// The 12 bytes in front of a traditionally encrypted entry's data.
inline constexpr std::size_t kZipCryptHeaderSize = 12;

// What the header's last bytes carry: the entry's CRC, or, for an entry written with a data
// descriptor (flag bit 3: the CRC was not known when the header was written), its DOS time in
// the high 16 bits.
DWord ZipCryptCheck(Word bitFlag, DWord crc, DWord dosDateTime);

// Writing: keys := seed, then the password; bytes 0..9 random, byte 10 = check bits 16..23,
// byte 11 = check bits 24..31; all twelve enciphered into header. The keys then continue with
// the entry's data. False when the system gives no random bytes.
bool MakeZipCryptHeader(TZipCryptKeys& keys, const TSeedKeyRecord& seed, std::string_view password,
                        DWord check, std::uint8_t (&header)[kZipCryptHeaderSize]);
// Reading: keys := seed, then the password; deciphers a copy of header and accepts the
// password when its last byte equals check bits 24..31. One wrong password in 256 passes this
// test; the entry's CRC catches it later. On success the keys continue with the data.
bool TestZipCryptHeader(TZipCryptKeys& keys, const TSeedKeyRecord& seed, std::string_view password,
                        const std::uint8_t (&header)[kZipCryptHeaderSize], DWord check);

// ---- header encryption ----

// One enciphered record: the key triple reset to the header seed (no password), then every
// byte after the 4-byte signature and the name that follows, as one key stream. encipher
// chooses the direction.
TZipHeaderCipherRun ZipHeaderCipherRun(const TSeedKeyRecord& seed, bool encipher);
// What the record readers and the directory probe take: a fresh deciphering run per record.
TZipHeaderDecipher ZipHeaderDecipher(const TSeedKeyRecord& seed);

// ---- WinZip AES ----

inline constexpr std::size_t kAesMaxPassword = 128; // bytes of the password as given (UTF-8)
inline constexpr std::size_t kAesVerifierSize = 2;
inline constexpr std::size_t kAesAuthCodeSize = 10;
inline constexpr std::size_t kAesMaxSalt = 16;
inline constexpr int kAesIterations = 1000;
// Shown where a password is typed that AES cannot use.
inline constexpr std::string_view kAesPasswordTooLong =
    "The password is too long for AES (at most 128 bytes).";

// Key and salt lengths of strength 1, 2, 3 (AES-128, -192, -256); 0 for any other strength.
int AesKeySize(int strength);
int AesSaltSize(int strength);
// Bytes of an AES entry's packed size that are not data: salt, verifier and code.
inline int AesOverhead(int strength) {
    return AesSaltSize(strength) + static_cast<int>(kAesVerifierSize + kAesAuthCodeSize);
}

// The AES context of one entry. Keyed from a password and a salt (PBKDF2 with HMAC-SHA1, 1000
// iterations, giving the AES key, the MAC key and the 2-byte verifier), it runs AES in counter
// mode with a 16-byte little-endian counter that starts at 1, and HMAC-SHA1 over the
// ciphertext; the code stored after the data is the MAC's first 10 bytes.
//
// The buffer calls work on memory; the tsl... calls read the salt, verifier and code from the
// input stream and write them to the output stream, as the ZIP reader and writer need them.
class TtslAES {
public:
    explicit TtslAES(TStream32* input = nullptr, TStream32* output = nullptr);
    ~TtslAES();
    TtslAES(const TtslAES&) = delete;
    TtslAES& operator=(const TtslAES&) = delete;

    void SetStreams(TStream32* input, TStream32* output) {
        in_ = input;
        out_ = output;
    }

    // Derives the keys for strength 1..3 from password and salt (AesSaltSize bytes) and starts
    // a fresh counter and MAC. False for an empty password, one over kAesMaxPassword bytes, a
    // strength outside 1..3, or a failure of the library.
    bool Key(std::string_view password, int strength, const std::uint8_t* salt);
    bool Keyed() const { return keyed_; }
    int Strength() const { return strength_; }
    const std::uint8_t* Salt() const { return salt_; }
    // The verifier derived by the last Key.
    const std::uint8_t* Verifier() const { return verifier_; }

    // Counter mode, then the MAC over the ciphertext. Without keys nothing is done.
    void EncryptBuf(std::uint8_t* data, std::size_t size);
    // The MAC over the ciphertext, then counter mode. Without keys nothing is done.
    void DecryptBuf(std::uint8_t* data, std::size_t size);
    // Ends the MAC: the first 10 bytes of HMAC-SHA1 over everything processed since Key.
    // False when the library fails.
    bool AuthCode(std::uint8_t (&code)[kAesAuthCodeSize]);
    // Ends the MAC and compares it with stored in constant time.
    bool CheckAuthCode(const std::uint8_t* stored);

    // ---- writing ----

    // Draws a salt from the system, writes salt and verifier at the output's position (which
    // is remembered), and keys the context. False when the password cannot be used, no random
    // bytes came, or the write fell short.
    bool tslEncryptInit(const ByteString& password, int strength);
    // Enciphers len bytes from the input to the output in blocks of 32768; false on a short
    // read or write.
    bool tslEncryptStream(Int64 len);
    void tslEncryptBuf(std::uint8_t* data, std::size_t size) { EncryptBuf(data, size); }
    // Writes the authentication code.
    bool tslEncryptEnd();
    // Starts the entry again: the output goes back to where its salt began, and a new salt
    // and verifier are written for the same password and strength (for a writer that redoes
    // an entry, say stored instead of compressed).
    bool tslEncryptReinitialize();

    // ---- reading ----

    // Reads salt and verifier from the input's position and tests password against them. On
    // success the context is keyed, the input stands at the data, and ExtraBytes is salt +
    // verifier + code: the packed bytes that are not data. On failure the input is back where
    // it was, so that the next password can be tried.
    bool tslDecryptInit(const ByteString& password, int strength, Int64& ExtraBytes);
    void tslDecryptBuf(std::uint8_t* data, std::size_t size) { DecryptBuf(data, size); }
    // Deciphers len bytes from the input to the output; false on a short read or write.
    bool tslDecryptStream(Int64 len);
    // Reads the stored code after the data and compares it with the computed one.
    bool tslDecryptEnd();

private:
    void Clear();
    void NextKeyStream();
    // XORs the counter-mode key stream into data.
    void ApplyKeyStream(std::uint8_t* data, std::size_t size);
    // Runs op over len bytes copied from the input to the output in blocks.
    bool CipherStream(Int64 len, void (TtslAES::*op)(std::uint8_t*, std::size_t));

    TStream32* in_;
    TStream32* out_;
    std::string password_; // kept for tslEncryptReinitialize
    int strength_ = 0;
    bool keyed_ = false;
    Int64 outfPos_ = -1; // where the salt of the entry being written begins
    std::uint8_t salt_[kAesMaxSalt] = {};
    std::uint8_t verifier_[kAesVerifierSize] = {};

    struct Crypto; // libcrypto contexts
    std::unique_ptr<Crypto> c_;

    // counter mode: the counter of the last block made, and key stream made ahead
    std::uint64_t counterLo_ = 0, counterHi_ = 0;
    static constexpr std::size_t kKeyStream = 4096;
    std::uint8_t keyStream_[kKeyStream] = {};
    std::size_t keyStreamPos_ = kKeyStream;
};

// ---- the ciphers of the extraction framework ----

// The cipher for an encrypted ZIP entry: traditional for emZip_V2, AES for the six AES
// methods; null for anything else (strong encryption, unknown methods).
std::unique_ptr<TEntryCipher> MakeZipEntryCipher(const TCipherRequest& request);

} // namespace orvex
