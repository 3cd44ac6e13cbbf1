/*
 * Implements the traditional ZIP cipher, the header-record cipher built on it, WinZip AES, and the
 * two TEntryCipher adapters the extraction framework uses. The traditional cipher keeps three
 * 32-bit keys: Init loads a seed and feeds in the password, and each enciphered or deciphered byte
 * then advances the keys by its plaintext. TtslAES derives the AES key, the MAC key and a verifier
 * with PBKDF2-SHA1. It turns AES-ECB over little-endian counter blocks into a key stream, and runs
 * HMAC-SHA1 over the enciphered bytes; Key must come before any ciphering, and AuthCode closes the
 * MAC once per Key. MakeZipEntryCipher picks the adapter by encryption method.
 */
#include "engine/zip/zip_crypt.h"

#include "engine/core/stream_util.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <vector>

#include "engine/core/decompress.h"
#include "engine/core/zip_common.h"
#include "platform/random.h"

namespace orvex {

namespace {

// The CRC-32 table of the key update (reflected polynomial 0xEDB88320), one step per byte.
// The running value is used as it is, without the complements of a stored CRC.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    // Built at compile time: each byte value is shifted eight times, XORed with the polynomial
    // whenever its low bit is set; for example 0x80 shifts down to 1 after seven steps and the
    // eighth gives t[128] = 0xEDB88320.
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// One byte of table-driven CRC: the low byte of crc XOR b picks the entry, so CrcStep(0, 0) is 0.
constexpr std::uint32_t CrcStep(std::uint32_t crc, std::uint8_t b) {
    return (crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFFu];
}

// Writes v least significant byte first on any host; only a little-endian host may copy the bytes
// as they lie.
void StoreLe64(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 8);
    } else {
        for (int i = 0; i < 8; ++i)
            p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

} // namespace

// ---- traditional cipher ----

void TZipCryptKeys::Reset(const TSeedKeyRecord& seed) {
    // Loads the seed alone; no password is applied here.
    k0_ = seed.Key[0];
    k1_ = seed.Key[1];
    k2_ = seed.Key[2];
}

// The password bytes go through Update as if they were plaintext; an empty password leaves the
// seed keys.
void TZipCryptKeys::Init(const TSeedKeyRecord& seed, std::string_view password) {
    Reset(seed);
    for (const char c : password)
        Update(static_cast<std::uint8_t>(c));
}

// The order matters: k1 uses the new k0 and k2 uses the new k1; the multiply wraps modulo 2^32 as
// unsigned arithmetic.
void TZipCryptKeys::Update(std::uint8_t plain) {
    k0_ = CrcStep(k0_, plain);
    k1_ = (k1_ + (k0_ & 0xFFu)) * 134775813u + 1u;
    k2_ = CrcStep(k2_, static_cast<std::uint8_t>(k1_ >> 24));
}

// The key byte is taken before Update, and Update gets the recovered plaintext, so decipher and
// encipher stay in step only over the same bytes in the same order from the same keys.
void TZipCryptKeys::Decipher(std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const auto plain = static_cast<std::uint8_t>(data[i] ^ StreamByte());
        Update(plain);
        data[i] = plain;
    }
}

// Same order as Decipher: key byte first, then Update with the plaintext, then the XOR.
void TZipCryptKeys::Encipher(std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t plain = data[i];
        const std::uint8_t k = StreamByte();
        Update(plain);
        data[i] = static_cast<std::uint8_t>(plain ^ k);
    }
}

// Only skHeaderKeys gets the header seed; every other type gets the standard keys.
TSeedKeyRecord DefaultSeedKeys(TSeedKeyType type) {
    return type == skHeaderKeys ? kDefaultHeaderSeedKeys : kZipStandardKeys;
}

TSeedKeys::TSeedKeys(TSeedKeyType type) : type_(type) {
    SetDefaultKeys();
}

void TSeedKeys::SetKeys(DWord k0, DWord k1, DWord k2) {
    Key0 = k0;
    Key1 = k1;
    Key2 = k2;
}

// All three texts are parsed before any key is set, so a failure leaves Key0..Key2 as they were;
// "12a" fails because from_chars stops at 'a'.
bool TSeedKeys::SetKeys(std::string_view k0, std::string_view k1, std::string_view k2) {
    DWord v[3];
    const std::string_view texts[3] = {k0, k1, k2};
    for (int i = 0; i < 3; ++i) {
        const std::string_view t = texts[i];
        // from_chars takes no sign and no blanks, and reports values above 2^32 - 1.
        if (t.empty() || t.front() < '0' || t.front() > '9') return false;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v[i], 10);
        if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
    }
    SetKeys(v[0], v[1], v[2]);
    return true;
}

void TSeedKeys::SetDefaultKeys() {
    const TSeedKeyRecord d = DefaultSeedKeys(type_);
    SetKeys(d.Key[0], d.Key[1], d.Key[2]);
}

// With a data descriptor (bit 3) the low 16 bits of the DOS date-time move to the high half:
// 0x5A3B7C21 gives 0x7C210000, whose top byte 0x7C is what the header's last byte must hold.
DWord ZipCryptCheck(Word bitFlag, DWord crc, DWord dosDateTime) {
    return (bitFlag & 0x0008) != 0 ? (dosDateTime & 0xFFFFu) << 16 : crc;
}

// All but the last two header bytes are random; those two hold the top two bytes of check.
// Enciphering the whole header leaves keys ready for the data that follows. A failed random draw
// returns false before the keys are touched.
bool MakeZipCryptHeader(TZipCryptKeys& keys, const TSeedKeyRecord& seed, std::string_view password,
                        DWord check, std::uint8_t (&header)[kZipCryptHeaderSize]) {
    if (!platform::RandomBytes(header, kZipCryptHeaderSize - 2)) return false;
    header[10] = static_cast<std::uint8_t>(check >> 16);
    header[11] = static_cast<std::uint8_t>(check >> 24);
    keys.Init(seed, password);
    keys.Encipher(header, kZipCryptHeaderSize);
    return true;
}

// A copy is deciphered so the stored header stays intact; only the last byte is compared, so about
// one wrong password in 256 passes. keys end positioned for the entry's data.
bool TestZipCryptHeader(TZipCryptKeys& keys, const TSeedKeyRecord& seed, std::string_view password,
                        const std::uint8_t (&header)[kZipCryptHeaderSize], DWord check) {
    std::uint8_t h[kZipCryptHeaderSize];
    std::memcpy(h, header, sizeof h);
    keys.Init(seed, password);
    keys.Decipher(h, sizeof h);
    return h[11] == static_cast<std::uint8_t>(check >> 24);
}

// ---- header encryption ----

TZipHeaderCipherRun ZipHeaderCipherRun(const TSeedKeyRecord& seed, bool encipher) {
    // Each run owns its own keys started from seed, and the mutable lambda lets them advance
    // across calls, so a second call continues the key stream where the first stopped.
    if (encipher)
        return [keys = TZipCryptKeys(seed)](std::uint8_t* d, std::size_t n) mutable {
            keys.Encipher(d, n);
        };
    return [keys = TZipCryptKeys(seed)](std::uint8_t* d, std::size_t n) mutable {
        keys.Decipher(d, n);
    };
}

// Every call yields a fresh run, so each record starts again from the seed.
TZipHeaderDecipher ZipHeaderDecipher(const TSeedKeyRecord& seed) {
    return [seed]() { return ZipHeaderCipherRun(seed, false); };
}

// ---- WinZip AES ----

int AesKeySize(int strength) {
    // Key bytes 16, 24, 32 for strength 1, 2, 3; 0 for anything else.
    return strength >= 1 && strength <= 3 ? 8 + 8 * strength : 0;
}

// Salt bytes 8, 12, 16 for strength 1, 2, 3; 0 for anything else.
int AesSaltSize(int strength) {
    return strength >= 1 && strength <= 3 ? 4 + 4 * strength : 0;
}

// OpenSSL handles kept across Key calls and freed only when the object goes.
struct TtslAES::Crypto {
    EVP_CIPHER_CTX* aes = nullptr;
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* hmac = nullptr;
    bool macOpen = false; // updated since the last code

    ~Crypto() {
        EVP_MAC_CTX_free(hmac);
        EVP_MAC_free(mac);
        EVP_CIPHER_CTX_free(aes);
    }
};

TtslAES::TtslAES(TStream32* input, TStream32* output)
    : in_(input), out_(output), c_(std::make_unique<Crypto>()) {}

// Wipes the password and key stream.
TtslAES::~TtslAES() {
    Clear();
}

// Wipes the secrets but keeps the contexts; with keyed_ false, EncryptBuf and DecryptBuf do
// nothing.
void TtslAES::Clear() {
    OPENSSL_cleanse(password_.data(), password_.size());
    password_.clear();
    OPENSSL_cleanse(keyStream_, sizeof keyStream_);
    keyed_ = false;
    strength_ = 0;
}

// Strength 3 as an example: keyLen 32, salt 16, and derived holds the AES key in bytes 0–31, the
// MAC key in 32–63, then the verifier.
bool TtslAES::Key(std::string_view password, int strength, const std::uint8_t* salt) {
    keyed_ = false;
    const int keyLen = AesKeySize(strength);
    const int saltLen = AesSaltSize(strength);
    // keyed_ is cleared first, so any failure leaves the object unkeyed.
    if (password.empty() || password.size() > kAesMaxPassword || keyLen == 0) return false;

    // PBKDF2 gives the AES key, the MAC key and the verifier, in that order.
    std::uint8_t derived[2 * 32 + kAesVerifierSize];
    const int derivedLen = 2 * keyLen + static_cast<int>(kAesVerifierSize);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, saltLen,
                          kAesIterations, EVP_sha1(), derivedLen, derived) != 1)
        return false;

    const EVP_CIPHER* cipher = strength == 1   ? EVP_aes_128_ecb()
                               : strength == 2 ? EVP_aes_192_ecb()
                                               : EVP_aes_256_ecb();
    Crypto& c = *c_;
    // The contexts are created on the first Key and reinitialised by later ones.
    if (c.aes == nullptr) c.aes = EVP_CIPHER_CTX_new();
    if (c.mac == nullptr) c.mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (c.mac != nullptr && c.hmac == nullptr) c.hmac = EVP_MAC_CTX_new(c.mac);
    // A writable array, since the parameter constructor takes a non-const char pointer.
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    const bool ok =
        c.aes != nullptr && c.hmac != nullptr &&
        EVP_EncryptInit_ex(c.aes, cipher, nullptr, derived, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(c.aes, 0) == 1 &&
        EVP_MAC_init(c.hmac, derived + keyLen, static_cast<std::size_t>(keyLen), params) == 1;
    // The verifier is copied out before derived is wiped.
    std::memcpy(verifier_, derived + 2 * keyLen, kAesVerifierSize);
    OPENSSL_cleanse(derived, sizeof derived);
    if (!ok) return false;

    // tslEncryptReinitialize passes password_ itself, so assigning it to itself is skipped.
    if (password_.data() != password.data()) password_.assign(password);
    strength_ = strength;
    std::memcpy(salt_, salt, static_cast<std::size_t>(saltLen));
    // The counter starts at 0 so the first block is 1; keyStreamPos_ at kKeyStream forces a fresh
    // batch on first use.
    counterLo_ = counterHi_ = 0;
    keyStreamPos_ = kKeyStream;
    c.macOpen = true;
    keyed_ = true;
    return true;
}

// Makes the next kKeyStream bytes of key stream: the AES encryption of successive counter
// blocks. The counter is a 128-bit little-endian number whose first value is 1; made a batch
// at a time, the blocks go through the cipher in one call, which lets the library keep its
// AES instructions busy.
void TtslAES::NextKeyStream() {
    // Each block takes the next counter value, carrying into hi when lo wraps to 0; from zero, the
    // first block is 01 followed by fifteen zero bytes. ECB without padding then enciphers the
    // batch in place, same length out.
    std::uint64_t lo = counterLo_, hi = counterHi_;
    std::uint8_t* p = keyStream_;
    for (std::size_t b = 0; b < kKeyStream / 16; ++b, p += 16) {
        if (++lo == 0) ++hi;
        StoreLe64(p, lo);
        StoreLe64(p + 8, hi);
    }
    counterLo_ = lo;
    counterHi_ = hi;
    int outLen = 0;
    EVP_EncryptUpdate(c_->aes, keyStream_, &outLen, keyStream_, static_cast<int>(kKeyStream));
    keyStreamPos_ = 0;
}

namespace {

// dst ^= src, eight bytes at a time where possible.
void XorInto(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    // memcpy loads avoid misaligned or aliased access; the tail shorter than eight bytes goes byte
    // by byte.
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, dst + i, 8);
        std::memcpy(&b, src + i, 8);
        a ^= b;
        std::memcpy(dst + i, &a, 8);
    }
    for (; i < n; ++i)
        dst[i] ^= src[i];
}

} // namespace

// The position carries across calls, so data split into buffers of any size gets one continuous
// stream; with 10 bytes left in a batch and 30 asked, 10 are used, a new batch is made, then 20
// more.
void TtslAES::ApplyKeyStream(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        if (keyStreamPos_ == kKeyStream) NextKeyStream();
        const std::size_t n = std::min(size, kKeyStream - keyStreamPos_);
        XorInto(data, keyStream_ + keyStreamPos_, n);
        keyStreamPos_ += n;
        data += n;
        size -= n;
    }
}

// The authentication code covers the enciphered bytes: taken after enciphering, before
// deciphering.
void TtslAES::EncryptBuf(std::uint8_t* data, std::size_t size) {
    if (!keyed_) return;
    ApplyKeyStream(data, size);
    EVP_MAC_update(c_->hmac, data, size);
}

// The MAC is fed the enciphered bytes before they are deciphered, matching EncryptBuf, which feeds
// them after.
void TtslAES::DecryptBuf(std::uint8_t* data, std::size_t size) {
    if (!keyed_) return;
    EVP_MAC_update(c_->hmac, data, size);
    ApplyKeyStream(data, size);
}

// The MAC is finalised once; later calls return false until Key opens it again. The code is the
// first kAesAuthCodeSize bytes of the HMAC.
bool TtslAES::AuthCode(std::uint8_t (&code)[kAesAuthCodeSize]) {
    std::uint8_t full[EVP_MAX_MD_SIZE];
    std::size_t len = 0;
    if (!keyed_ || !c_->macOpen || EVP_MAC_final(c_->hmac, full, &len, sizeof full) != 1 ||
        len < kAesAuthCodeSize)
        return false;
    c_->macOpen = false;
    std::memcpy(code, full, kAesAuthCodeSize);
    return true;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ.
bool TtslAES::CheckAuthCode(const std::uint8_t* stored) {
    std::uint8_t code[kAesAuthCodeSize];
    return AuthCode(code) && CRYPTO_memcmp(code, stored, kAesAuthCodeSize) == 0;
}

// Reads, ciphers and writes 32 KiB at a time through the member pointer op; a short read or write
// returns false. A len of 0 or less returns true with no I/O.
bool TtslAES::CipherStream(Int64 len, void (TtslAES::*op)(std::uint8_t*, std::size_t)) {
    if (in_ == nullptr || out_ == nullptr || !keyed_) return false;
    std::vector<std::uint8_t> buf(32768);
    while (len > 0) {
        const auto n = static_cast<std::int64_t>(std::min<Int64>(len, 32768));
        if (!ReadExact(*in_, buf.data(), n)) return false;
        (this->*op)(buf.data(), static_cast<std::size_t>(n));
        if (out_->Write(buf.data(), n) != n) return false;
        len -= n;
    }
    return true;
}

// Output layout: salt, then verifier, then the data from tslEncryptStream, then the code from
// tslEncryptEnd. outfPos_ remembers where the salt went.
bool TtslAES::tslEncryptInit(const ByteString& password, int strength) {
    const int saltLen = AesSaltSize(strength);
    if (out_ == nullptr || saltLen == 0) return false;
    std::uint8_t salt[kAesMaxSalt];
    if (!platform::RandomBytes(salt, static_cast<std::size_t>(saltLen))) return false;
    if (!Key(password, strength, salt)) return false;
    outfPos_ = out_->Position();
    return out_->Write(salt, saltLen) == saltLen &&
           out_->Write(verifier_, kAesVerifierSize) == static_cast<std::int64_t>(kAesVerifierSize);
}

bool TtslAES::tslEncryptStream(Int64 len) {
    return CipherStream(len, &TtslAES::EncryptBuf);
}

bool TtslAES::tslEncryptEnd() {
    std::uint8_t code[kAesAuthCodeSize];
    return out_ != nullptr && AuthCode(code) &&
           out_->Write(code, sizeof code) == static_cast<std::int64_t>(sizeof code);
}

// Seeks back to the salt and starts over with a fresh salt and the stored password and strength;
// it needs an earlier tslEncryptInit.
bool TtslAES::tslEncryptReinitialize() {
    if (out_ == nullptr || outfPos_ < 0 || password_.empty()) return false;
    if (out_->Seek(outfPos_, 0) != outfPos_) return false;
    return tslEncryptInit(password_, strength_);
}

// On a short read or a verifier mismatch the input goes back to where it started, so another
// password can be tried; on success ExtraBytes gets the salt, verifier and code overhead.
bool TtslAES::tslDecryptInit(const ByteString& password, int strength, Int64& ExtraBytes) {
    const int saltLen = AesSaltSize(strength);
    if (in_ == nullptr || saltLen == 0 || password.empty()) return false;
    const Int64 start = in_->Position();
    std::uint8_t head[kAesMaxSalt + kAesVerifierSize];
    const auto headLen = static_cast<std::int64_t>(saltLen + kAesVerifierSize);
    const bool ok = ReadExact(*in_, head, headLen) && Key(password, strength, head) &&
                    std::memcmp(verifier_, head + saltLen, kAesVerifierSize) == 0;
    if (!ok) {
        keyed_ = false;
        in_->Seek(start, 0);
        return false;
    }
    ExtraBytes = AesOverhead(strength);
    return true;
}

bool TtslAES::tslDecryptStream(Int64 len) {
    return CipherStream(len, &TtslAES::DecryptBuf);
}

// The stored code follows the data and is compared with the MAC over the bytes deciphered since
// Key.
bool TtslAES::tslDecryptEnd() {
    std::uint8_t stored[kAesAuthCodeSize];
    return in_ != nullptr && ReadExact(*in_, stored, sizeof stored) && CheckAuthCode(stored);
}

// ---- the ciphers of the extraction framework ----

namespace {

// check is fixed at construction; ReadHeader runs once, then TestPassword for each candidate
// re-initialises keys_, which a successful test leaves positioned for the data. There is no
// trailer to verify.
class TraditionalEntryCipher final : public TEntryCipher {
public:
    explicit TraditionalEntryCipher(DWord check) : check_(check) {}

    bool ReadHeader(TStream32& in) override { return ReadExact(in, header_, kZipCryptHeaderSize); }
    bool TestPassword(const ByteString& password, const TSeedKeyRecord& dataKeys) override {
        return TestZipCryptHeader(keys_, dataKeys, password, header_, check_);
    }
    Int64 Overhead() const override { return kZipCryptHeaderSize; }
    void Decipher(std::uint8_t* data, std::size_t size) override { keys_.Decipher(data, size); }
    bool VerifyTrailer(TStream32&) override { return true; }

private:
    DWord check_;
    std::uint8_t header_[kZipCryptHeaderSize] = {};
    TZipCryptKeys keys_;
};

// head_ holds the salt then the verifier; each TestPassword re-keys aes_, and the trailer is the
// authentication code read after the data.
class AesEntryCipher final : public TEntryCipher {
public:
    explicit AesEntryCipher(int strength) : strength_(strength) {}

    bool ReadHeader(TStream32& in) override {
        return ReadExact(in, head_, AesSaltSize(strength_) + std::int64_t{kAesVerifierSize});
    }
    bool TestPassword(const ByteString& password, const TSeedKeyRecord&) override {
        return aes_.Key(password, strength_, head_) &&
               std::memcmp(aes_.Verifier(), head_ + AesSaltSize(strength_), kAesVerifierSize) == 0;
    }
    std::size_t MaxPasswordSize() const override { return kAesMaxPassword; }
    Int64 Overhead() const override { return AesOverhead(strength_); }
    void Decipher(std::uint8_t* data, std::size_t size) override { aes_.DecryptBuf(data, size); }
    bool VerifyTrailer(TStream32& in) override {
        std::uint8_t stored[kAesAuthCodeSize];
        return ReadExact(in, stored, sizeof stored) && aes_.CheckAuthCode(stored);
    }

private:
    int strength_;
    std::uint8_t head_[kAesMaxSalt + kAesVerifierSize] = {};
    TtslAES aes_;
};

} // namespace

// The AES methods run emAes1_128 = 0 through emAes2_256 = 5 in strength order, so method % 3 + 1
// is the strength: emAes2_192 is 4, giving 2. Any method other than emZip_V2 or AES yields
// nullptr.
std::unique_ptr<TEntryCipher> MakeZipEntryCipher(const TCipherRequest& request) {
    if (request.Method == emZip_V2)
        return std::make_unique<TraditionalEntryCipher>(
            ZipCryptCheck(request.BitFlag, request.CRC, request.FileDate));
    if (IsAes(request.Method))
        return std::make_unique<AesEntryCipher>(static_cast<int>(request.Method) % 3 + 1);
    return nullptr;
}

} // namespace orvex
