#include "engine/codecs/aes/sevenzip_aes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvex::codecs {
namespace {

constexpr unsigned kNoHashing = 63;
constexpr unsigned kMaxCycles = 24;
constexpr std::size_t kBlock = 16;
constexpr std::size_t kBufferSize = 64 * 1024;
// Key-derivation rounds hashed with one call (their inputs laid out one after another).
constexpr std::uint64_t kRoundsPerBatch = 64;
// Rounds between two looks at the cancel flag.
constexpr std::uint64_t kRoundsPerCancelCheck = 1u << 14;

// The password as UTF-16LE. A byte that does not start a valid UTF-8 sequence stands for
// U+FFFD, as it does wherever the password was typed.
std::vector<std::uint8_t> Utf16Le(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    out.reserve(utf8.size() * 2);
    auto put = [&](std::uint32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b0 = static_cast<std::uint8_t>(utf8[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        std::size_t need = 0;
        std::uint32_t min = 0;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            need = 1;
            cp = b0 & 0x1Fu;
            min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            need = 2;
            cp = b0 & 0x0Fu;
            min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            need = 3;
            cp = b0 & 0x07u;
            min = 0x10000;
        } else {
            cp = 0xFFFD;
        }
        if (need > 0) {
            bool ok = i + need < utf8.size();
            for (std::size_t k = 1; ok && k <= need; ++k) {
                const auto b = static_cast<std::uint8_t>(utf8[i + k]);
                if ((b & 0xC0) != 0x80)
                    ok = false;
                else
                    cp = (cp << 6) | (b & 0x3Fu);
            }
            if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
            if (ok)
                len = need + 1;
            else
                cp = 0xFFFD;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 | (cp >> 10));
            put(0xDC00 | (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
    CipherCtx() = default;
    CipherCtx(const CipherCtx&) = delete;
    CipherCtx& operator=(const CipherCtx&) = delete;
};

} // namespace

std::optional<SevenZipAesProps> ParseSevenZipAesProps(std::span<const std::uint8_t> props) {
    if (props.empty()) return std::nullopt;
    SevenZipAesProps p;
    const std::uint8_t first = props[0];
    p.cyclesPower = first & 0x3Fu;
    if ((first & 0xC0) == 0) {
        if (props.size() != 1) return std::nullopt;
        return p;
    }
    if (props.size() < 2) return std::nullopt;
    const std::size_t saltSize = ((first >> 7) & 1u) + (props[1] >> 4);
    const std::size_t ivSize = ((first >> 6) & 1u) + (props[1] & 0x0Fu);
    if (saltSize > 16 || ivSize > 16) return std::nullopt;
    if (props.size() != 2 + saltSize + ivSize) return std::nullopt;
    p.salt.assign(props.begin() + 2, props.begin() + 2 + static_cast<std::ptrdiff_t>(saltSize));
    std::copy_n(props.begin() + 2 + static_cast<std::ptrdiff_t>(saltSize), ivSize, p.iv.begin());
    return p;
}

std::vector<std::uint8_t> SerializeSevenZipAesProps(const SevenZipAesProps& props) {
    const std::size_t saltSize = std::min<std::size_t>(props.salt.size(), 16);
    // The IV is stored whole unless it is all zeros (which is what a missing IV means).
    const bool hasIv = std::any_of(props.iv.begin(), props.iv.end(), [](auto b) { return b != 0; });
    const std::size_t ivSize = hasIv ? kBlock : 0;
    std::vector<std::uint8_t> out;
    std::uint8_t first = static_cast<std::uint8_t>(props.cyclesPower & 0x3Fu);
    if (saltSize > 0) first |= 0x80;
    if (ivSize > 0) first |= 0x40;
    out.push_back(first);
    if (saltSize == 0 && ivSize == 0) return out;
    out.push_back(static_cast<std::uint8_t>(((saltSize == 0 ? 0 : saltSize - 1) << 4) |
                                            (ivSize == 0 ? 0 : ivSize - 1)));
    out.insert(out.end(), props.salt.begin(),
               props.salt.begin() + static_cast<std::ptrdiff_t>(saltSize));
    out.insert(out.end(), props.iv.begin(), props.iv.begin() + static_cast<std::ptrdiff_t>(ivSize));
    return out;
}

std::optional<std::array<std::uint8_t, 32>> DeriveSevenZipKey(const SevenZipAesProps& props,
                                                              std::string_view passwordUtf8,
                                                              const bool* cancel) {
    const std::vector<std::uint8_t> password = Utf16Le(passwordUtf8);
    std::array<std::uint8_t, 32> key{};
    if (props.cyclesPower == kNoHashing) {
        std::vector<std::uint8_t> both(props.salt);
        both.insert(both.end(), password.begin(), password.end());
        std::copy_n(both.begin(), std::min(both.size(), key.size()), key.begin());
        return key;
    }
    if (props.cyclesPower > kMaxCycles) return std::nullopt;

    // One round's input: salt, password, the round's number (8 bytes, little-endian).
    const std::size_t unit = props.salt.size() + password.size() + 8;
    const std::uint64_t rounds = std::uint64_t{1} << props.cyclesPower;
    const std::uint64_t batch = std::min(rounds, kRoundsPerBatch);
    std::vector<std::uint8_t> buf(unit * batch);
    for (std::uint64_t r = 0; r < batch; ++r) {
        std::uint8_t* p = buf.data() + r * unit;
        std::copy(props.salt.begin(), props.salt.end(), p);
        std::copy(password.begin(), password.end(), p + props.salt.size());
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (md == nullptr) return std::nullopt;
    bool ok = EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1;
    for (std::uint64_t done = 0; ok && done < rounds; done += batch) {
        if (cancel && *cancel && done % kRoundsPerCancelCheck == 0) {
            ok = false;
            break;
        }
        for (std::uint64_t r = 0; r < batch; ++r) {
            std::uint64_t n = done + r;
            std::uint8_t* c = buf.data() + r * unit + unit - 8;
            for (int i = 0; i < 8; ++i, n >>= 8)
                c[i] = static_cast<std::uint8_t>(n);
        }
        ok = EVP_DigestUpdate(md, buf.data(), buf.size()) == 1;
    }
    unsigned len = 0;
    if (ok) ok = EVP_DigestFinal_ex(md, key.data(), &len) == 1 && len == key.size();
    EVP_MD_CTX_free(md);
    if (!ok) return std::nullopt;
    return key;
}

struct SevenZipAesDecoder::State {
    CipherCtx cipher;
    CodecSource source;
    const bool* cancel = nullptr;
    std::vector<std::uint8_t> in; // ciphertext read and not yet decrypted
    std::size_t inLen = 0;
    std::vector<std::uint8_t> out; // plaintext not yet handed out
    std::size_t outPos = 0;
    std::size_t outLen = 0;
    bool inputEnded = false;
    bool ended = false;
    std::uint64_t taken = 0;
    std::uint64_t produced = 0;
    CodecStatus status = CodecStatus::kOk;
    const char* message = "";

    void Fail(CodecStatus s, const char* m) {
        ended = true;
        status = s;
        message = m;
    }
};

SevenZipAesDecoder::SevenZipAesDecoder() = default;
SevenZipAesDecoder::~SevenZipAesDecoder() = default;

void SevenZipAesDecoder::Start(const std::array<std::uint8_t, 32>& key,
                               const std::array<std::uint8_t, 16>& iv, CodecSource source,
                               const bool* cancel) {
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.source = std::move(source);
    s.cancel = cancel;
    s.in.resize(kBufferSize);
    s.out.resize(kBufferSize + kBlock);
    if (s.cipher.ctx == nullptr ||
        EVP_DecryptInit_ex(s.cipher.ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(s.cipher.ctx, 0) != 1)
        s.Fail(CodecStatus::kUnsupported, "AES initialisation");
}

std::size_t SevenZipAesDecoder::Read(std::uint8_t* buffer, std::size_t size) {
    if (!state_) return 0;
    State& s = *state_;
    std::size_t done = 0;
    while (done < size) {
        if (s.outPos < s.outLen) {
            const std::size_t n = std::min(size - done, s.outLen - s.outPos);
            std::memcpy(buffer + done, s.out.data() + s.outPos, n);
            s.outPos += n;
            done += n;
            s.produced += n;
            continue;
        }
        if (s.ended) break;
        if (s.cancel && *s.cancel) {
            s.Fail(CodecStatus::kCancelled, "cancelled");
            break;
        }
        // Fill the input with whole blocks (or to the end of the source).
        while (!s.inputEnded && s.inLen < s.in.size()) {
            const std::int64_t got = s.source(s.in.data() + s.inLen, s.in.size() - s.inLen);
            if (got < 0 || static_cast<std::uint64_t>(got) > s.in.size() - s.inLen) {
                s.Fail(CodecStatus::kReadError, "read error");
                break;
            }
            if (got == 0) s.inputEnded = true;
            s.inLen += static_cast<std::size_t>(got);
            s.taken += static_cast<std::uint64_t>(got);
            if (s.inLen % kBlock == 0 && s.inLen > 0) break;
        }
        if (s.ended) break;
        const std::size_t whole = s.inLen - s.inLen % kBlock;
        if (whole == 0) {
            if (s.inLen != 0)
                s.Fail(CodecStatus::kDataError, "the encrypted data ends inside a block");
            else
                s.ended = true;
            break;
        }
        int outl = 0;
        if (EVP_DecryptUpdate(s.cipher.ctx, s.out.data(), &outl, s.in.data(),
                              static_cast<int>(whole)) != 1 ||
            static_cast<std::size_t>(outl) != whole) {
            s.Fail(CodecStatus::kDataError, "AES decryption failed");
            break;
        }
        std::memmove(s.in.data(), s.in.data() + whole, s.inLen - whole);
        s.inLen -= whole;
        s.outPos = 0;
        s.outLen = whole;
    }
    return done;
}

CodecResult SevenZipAesDecoder::Result() const {
    CodecResult r;
    if (!state_) return r;
    r.status = state_->status;
    r.message = state_->message;
    r.inputConsumed = state_->taken - state_->inLen;
    r.outputProduced = state_->produced;
    return r;
}

struct SevenZipAesEncoder::State {
    CipherCtx cipher;
    CodecSink sink;
    std::array<std::uint8_t, kBlock> partial{};
    std::size_t partialLen = 0;
    std::vector<std::uint8_t> out;
    bool failed = false;
};

SevenZipAesEncoder::SevenZipAesEncoder() = default;
SevenZipAesEncoder::~SevenZipAesEncoder() = default;

void SevenZipAesEncoder::Start(const std::array<std::uint8_t, 32>& key,
                               const std::array<std::uint8_t, 16>& iv, CodecSink sink) {
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.sink = std::move(sink);
    s.out.resize(kBufferSize);
    s.failed =
        s.cipher.ctx == nullptr ||
        EVP_EncryptInit_ex(s.cipher.ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(s.cipher.ctx, 0) != 1;
}

bool SevenZipAesEncoder::Write(const std::uint8_t* data, std::size_t size) {
    if (!state_ || state_->failed) return false;
    State& s = *state_;
    auto encrypt = [&](const std::uint8_t* p, std::size_t n) {
        int outl = 0;
        if (EVP_EncryptUpdate(s.cipher.ctx, s.out.data(), &outl, p, static_cast<int>(n)) != 1 ||
            static_cast<std::size_t>(outl) != n || !s.sink(s.out.data(), n)) {
            s.failed = true;
            return false;
        }
        return true;
    };
    if (s.partialLen > 0) {
        const std::size_t n = std::min(size, kBlock - s.partialLen);
        std::memcpy(s.partial.data() + s.partialLen, data, n);
        s.partialLen += n;
        data += n;
        size -= n;
        if (s.partialLen < kBlock) return true;
        if (!encrypt(s.partial.data(), kBlock)) return false;
        s.partialLen = 0;
    }
    while (size >= kBlock) {
        const std::size_t n = std::min(size - size % kBlock, s.out.size());
        if (!encrypt(data, n)) return false;
        data += n;
        size -= n;
    }
    std::memcpy(s.partial.data(), data, size);
    s.partialLen = size;
    return true;
}

bool SevenZipAesEncoder::Finish() {
    if (!state_ || state_->failed) return false;
    State& s = *state_;
    if (s.partialLen > 0) {
        std::fill(s.partial.begin() + static_cast<std::ptrdiff_t>(s.partialLen), s.partial.end(),
                  0);
        int outl = 0;
        if (EVP_EncryptUpdate(s.cipher.ctx, s.out.data(), &outl, s.partial.data(),
                              static_cast<int>(kBlock)) != 1 ||
            outl != static_cast<int>(kBlock) || !s.sink(s.out.data(), kBlock)) {
            s.failed = true;
            return false;
        }
        s.partialLen = 0;
    }
    s.failed = true; // a finished stream takes no more input
    return true;
}

} // namespace orvex::codecs
