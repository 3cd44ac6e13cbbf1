#include "engine/formats/rar/rar_crypto.h"

#include <cstring>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace orvex::rar {

namespace {

// UTF-8 to UTF-16LE bytes; a malformed byte stands for itself.
std::vector<std::uint8_t> Utf16Le(const std::string& s, std::size_t maxChars) {
    std::vector<std::uint8_t> out;
    std::size_t chars = 0;
    auto put = [&](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (std::size_t i = 0; i < s.size() && chars < maxChars; ++chars) {
        const auto c = static_cast<std::uint8_t>(s[i]);
        std::uint32_t cp = c;
        std::size_t len = 1;
        if (c >= 0xF0 && i + 3 < s.size()) {
            cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                 (s[i + 3] & 0x3Fu);
            len = 4;
        } else if (c >= 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            len = 3;
        } else if (c >= 0xC0 && i + 1 < s.size()) {
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

} // namespace

TRar3Key DeriveRar3Key(const std::string& password, std::span<const std::uint8_t> salt) {
    std::vector<std::uint8_t> raw = Utf16Le(password, 127);
    raw.insert(raw.end(), salt.begin(), salt.end());
    constexpr std::uint32_t kRounds = 0x40000;
    TRar3Key k;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    unsigned len = 0;
    std::uint8_t d[EVP_MAX_MD_SIZE];
    for (std::uint32_t i = 0; i < kRounds; ++i) {
        EVP_DigestUpdate(ctx, raw.data(), raw.size());
        const std::uint8_t counter[3] = {static_cast<std::uint8_t>(i),
                                         static_cast<std::uint8_t>(i >> 8),
                                         static_cast<std::uint8_t>(i >> 16)};
        EVP_DigestUpdate(ctx, counter, 3);
        if (i % (kRounds / 16) == 0) {
            EVP_MD_CTX_copy_ex(copy, ctx);
            EVP_DigestFinal_ex(copy, d, &len);
            k.Iv[i / (kRounds / 16)] = d[19];
        }
    }
    EVP_DigestFinal_ex(ctx, d, &len);
    EVP_MD_CTX_free(copy);
    EVP_MD_CTX_free(ctx);
    // The digest's first four words, each written least significant byte first.
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            k.Key[w * 4 + b] = d[w * 4 + 3 - b];
    return k;
}

bool DeriveRar5Key(const std::string& password, std::span<const std::uint8_t> salt,
                   unsigned log2Count, TRar5Key& out) {
    if (log2Count > 24) return false;
    const std::string pw = password.substr(0, 127 * 4);
    const int base = 1 << log2Count;
    const int counts[3] = {base, base + 16, base + 32};
    TDigest32 v[3];
    for (int i = 0; i < 3; ++i)
        if (PKCS5_PBKDF2_HMAC(pw.data(), static_cast<int>(pw.size()), salt.data(),
                              static_cast<int>(salt.size()), counts[i], EVP_sha256(), 32,
                              v[i].data()) != 1)
            return false;
    out.Key = v[0];
    out.HashKey = v[1];
    out.Check.fill(0);
    for (int i = 0; i < 32; ++i)
        out.Check[i % 8] ^= v[2][i];
    return true;
}

std::uint32_t KeyedCrc32(const TDigest32& hashKey, std::uint32_t crc) {
    const std::uint8_t raw[4] = {
        static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
        static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)};
    std::uint8_t d[32];
    unsigned len = 0;
    HMAC(EVP_sha256(), hashKey.data(), 32, raw, 4, d, &len);
    std::uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        r ^= static_cast<std::uint32_t>(d[i]) << ((i & 3) * 8);
    return r;
}

TDigest32 KeyedBlake2(const TDigest32& hashKey, const TDigest32& digest) {
    TDigest32 r{};
    unsigned len = 0;
    HMAC(EVP_sha256(), hashKey.data(), 32, digest.data(), digest.size(), r.data(), &len);
    return r;
}

bool CheckValueSound(std::span<const std::uint8_t> check12) {
    if (check12.size() != 12) return false;
    std::uint8_t d[32];
    SHA256(check12.data(), 8, d);
    return std::memcmp(d, check12.data() + 8, 4) == 0;
}

TAesCbc::TAesCbc(std::span<const std::uint8_t> key, std::span<const std::uint8_t, 16> iv) {
    auto* c = EVP_CIPHER_CTX_new();
    ctx_ = c;
    if (c == nullptr) return;
    const EVP_CIPHER* cipher = key.size() == 32   ? EVP_aes_256_cbc()
                               : key.size() == 16 ? EVP_aes_128_cbc()
                                                  : nullptr;
    ok_ = cipher != nullptr && EVP_DecryptInit_ex(c, cipher, nullptr, key.data(), iv.data()) == 1 &&
          EVP_CIPHER_CTX_set_padding(c, 0) == 1;
}

TAesCbc::~TAesCbc() {
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
}

void TAesCbc::Decipher(std::uint8_t* data, std::size_t size) {
    size -= size % 16;
    if (!ok_ || size == 0) return;
    auto* c = static_cast<EVP_CIPHER_CTX*>(ctx_);
    std::vector<std::uint8_t> out(size + 16);
    int n = 0;
    EVP_DecryptUpdate(c, out.data(), &n, data, static_cast<int>(size));
    std::memcpy(data, out.data(), static_cast<std::size_t>(n));
}

// ---- BLAKE2s and BLAKE2sp ----

namespace {

constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

inline std::uint32_t Rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}
inline std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Blake2s {
    std::uint32_t h[8];
    std::uint32_t t[2] = {0, 0};
    std::uint8_t buf[64];
    std::size_t buflen = 0;
    bool lastNode = false;

    // A lane of the tree: fanout 8, depth 2, inner length 32, at offset and depth given.
    void Init(std::uint32_t nodeOffset, std::uint8_t nodeDepth, bool last) {
        std::uint8_t p[32] = {};
        p[0] = 32; // digest length
        p[2] = 8;  // fanout
        p[3] = 2;  // depth
        p[8] = static_cast<std::uint8_t>(nodeOffset);
        p[9] = static_cast<std::uint8_t>(nodeOffset >> 8);
        p[10] = static_cast<std::uint8_t>(nodeOffset >> 16);
        p[11] = static_cast<std::uint8_t>(nodeOffset >> 24);
        p[14] = nodeDepth;
        p[15] = 32; // inner length
        for (int i = 0; i < 8; ++i)
            h[i] = kIv[i] ^ Le32(p + 4 * i);
        lastNode = last;
    }

    void Compress(const std::uint8_t* block, bool final) {
        std::uint32_t m[16], v[16];
        for (int i = 0; i < 16; ++i)
            m[i] = Le32(block + 4 * i);
        for (int i = 0; i < 8; ++i) {
            v[i] = h[i];
            v[i + 8] = kIv[i];
        }
        v[12] ^= t[0];
        v[13] ^= t[1];
        if (final) {
            v[14] = ~v[14];
            if (lastNode) v[15] = ~v[15];
        }
        auto g = [&](int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
            v[a] = v[a] + v[b] + x;
            v[d] = Rotr(v[d] ^ v[a], 16);
            v[c] = v[c] + v[d];
            v[b] = Rotr(v[b] ^ v[c], 12);
            v[a] = v[a] + v[b] + y;
            v[d] = Rotr(v[d] ^ v[a], 8);
            v[c] = v[c] + v[d];
            v[b] = Rotr(v[b] ^ v[c], 7);
        };
        for (const auto& s : kSigma) {
            g(0, 4, 8, 12, m[s[0]], m[s[1]]);
            g(1, 5, 9, 13, m[s[2]], m[s[3]]);
            g(2, 6, 10, 14, m[s[4]], m[s[5]]);
            g(3, 7, 11, 15, m[s[6]], m[s[7]]);
            g(0, 5, 10, 15, m[s[8]], m[s[9]]);
            g(1, 6, 11, 12, m[s[10]], m[s[11]]);
            g(2, 7, 8, 13, m[s[12]], m[s[13]]);
            g(3, 4, 9, 14, m[s[14]], m[s[15]]);
        }
        for (int i = 0; i < 8; ++i)
            h[i] ^= v[i] ^ v[i + 8];
    }

    void Count(std::uint32_t n) {
        t[0] += n;
        if (t[0] < n) ++t[1];
    }

    // The last block is held back until more data arrives, so that Final compresses it.
    void Update(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            if (buflen == 64) {
                Count(64);
                Compress(buf, false);
                buflen = 0;
            }
            const std::size_t n = std::min<std::size_t>(64 - buflen, size);
            std::memcpy(buf + buflen, data, n);
            buflen += n;
            data += n;
            size -= n;
        }
    }

    void Final(std::uint8_t out[32]) {
        Count(static_cast<std::uint32_t>(buflen));
        std::memset(buf + buflen, 0, 64 - buflen);
        Compress(buf, true);
        for (int i = 0; i < 8; ++i)
            for (int b = 0; b < 4; ++b)
                out[4 * i + b] = static_cast<std::uint8_t>(h[i] >> (8 * b));
    }
};

} // namespace

struct TBlake2sp::State {
    Blake2s lanes[8];
    std::uint8_t block[64];
    std::size_t blockLen = 0;
    int lane = 0;
};

TBlake2sp::TBlake2sp() : s_(std::make_unique<State>()) {
    for (std::uint32_t i = 0; i < 8; ++i)
        s_->lanes[i].Init(i, 0, i == 7);
}

TBlake2sp::~TBlake2sp() = default;

void TBlake2sp::Update(const std::uint8_t* data, std::size_t size) {
    State& s = *s_;
    while (size > 0) {
        const std::size_t n = std::min<std::size_t>(64 - s.blockLen, size);
        std::memcpy(s.block + s.blockLen, data, n);
        s.blockLen += n;
        data += n;
        size -= n;
        if (s.blockLen == 64 && size > 0) {
            s.lanes[s.lane].Update(s.block, 64);
            s.lane = (s.lane + 1) % 8;
            s.blockLen = 0;
        }
    }
}

TDigest32 TBlake2sp::Final() {
    State& s = *s_;
    if (s.blockLen > 0) s.lanes[s.lane].Update(s.block, s.blockLen);
    Blake2s root;
    root.Init(0, 1, true);
    for (auto& lane : s.lanes) {
        std::uint8_t d[32];
        lane.Final(d);
        root.Update(d, 32);
    }
    TDigest32 out{};
    root.Final(out.data());
    return out;
}

} // namespace orvex::rar
