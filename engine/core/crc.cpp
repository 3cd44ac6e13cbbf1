#include "engine/core/crc.h"

#include <array>

#include "engine/core/byte_cursor.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define ORVEX_CRC_CARRYLESS 1
#endif

namespace orvex {
namespace {

// Slicing tables for a reflected CRC of up to 32 bits. Row 0 is the classic byte table (the
// CRC of one byte with a zero running value); row k holds the CRC of that byte followed by k
// zero bytes, so that k+1 bytes can be folded into the running value with one lookup each and
// no dependency between the lookups.
template <std::size_t Rows> struct SliceTables {
    std::array<std::array<std::uint32_t, 256>, Rows> row{};
};

template <std::size_t Rows> constexpr SliceTables<Rows> MakeSliceTables(std::uint32_t poly) {
    SliceTables<Rows> t;
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t c = b;
        for (int i = 0; i < 8; ++i)
            c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
        t.row[0][b] = c;
    }
    for (std::size_t k = 1; k < Rows; ++k)
        for (std::uint32_t b = 0; b < 256; ++b) {
            const std::uint32_t prev = t.row[k - 1][b];
            t.row[k][b] = (prev >> 8) ^ t.row[0][prev & 0xFF];
        }
    return t;
}

constexpr auto kCrc32Tables = MakeSliceTables<16>(0xEDB88320u);
constexpr auto kCrc16Tables = MakeSliceTables<8>(0xA001u);

template <std::size_t Rows>
inline std::uint32_t Byte(const SliceTables<Rows>& t, std::size_t rowIndex, std::uint32_t v,
                          int shift) {
    return t.row[rowIndex][(v >> shift) & 0xFF];
}

// Sixteen bytes per step; the running value (at most 32 bits wide) is folded into the first
// four. The CRC-16 uses the same scheme with eight bytes per step: its running value only
// occupies the low half of the first word.
std::uint32_t UpdateSliced16(const SliceTables<16>& t, std::uint32_t crc, const std::uint8_t* p,
                             std::size_t n) {
    while (n >= 16) {
        const std::uint32_t a = LoadLE32(p) ^ crc;
        const std::uint32_t b = LoadLE32(p + 4);
        const std::uint32_t c = LoadLE32(p + 8);
        const std::uint32_t d = LoadLE32(p + 12);
        crc = Byte(t, 15, a, 0) ^ Byte(t, 14, a, 8) ^ Byte(t, 13, a, 16) ^ Byte(t, 12, a, 24) ^
              Byte(t, 11, b, 0) ^ Byte(t, 10, b, 8) ^ Byte(t, 9, b, 16) ^ Byte(t, 8, b, 24) ^
              Byte(t, 7, c, 0) ^ Byte(t, 6, c, 8) ^ Byte(t, 5, c, 16) ^ Byte(t, 4, c, 24) ^
              Byte(t, 3, d, 0) ^ Byte(t, 2, d, 8) ^ Byte(t, 1, d, 16) ^ Byte(t, 0, d, 24);
        p += 16;
        n -= 16;
    }
    while (n--)
        crc = (crc >> 8) ^ t.row[0][(crc ^ *p++) & 0xFF];
    return crc;
}

std::uint32_t UpdateSliced8(const SliceTables<8>& t, std::uint32_t crc, const std::uint8_t* p,
                            std::size_t n) {
    while (n >= 8) {
        const std::uint32_t a = LoadLE32(p) ^ crc;
        const std::uint32_t b = LoadLE32(p + 4);
        crc = Byte(t, 7, a, 0) ^ Byte(t, 6, a, 8) ^ Byte(t, 5, a, 16) ^ Byte(t, 4, a, 24) ^
              Byte(t, 3, b, 0) ^ Byte(t, 2, b, 8) ^ Byte(t, 1, b, 16) ^ Byte(t, 0, b, 24);
        p += 8;
        n -= 8;
    }
    while (n--)
        crc = (crc >> 8) ^ t.row[0][(crc ^ *p++) & 0xFF];
    return crc;
}

#if ORVEX_CRC_CARRYLESS

// Folding with carry-less multiplication.
//
// Take a 128-bit register R loaded little-endian from the message. In the reflected bit order
// of this CRC, bit i of R is the coefficient of x^(127-i), so R stands for
// lo(R) * x^64 + hi(R) with each 64-bit half read the same way (bit i <-> x^(63-i)).
// Multiplying two such 64-bit halves with PCLMULQDQ gives a 128-bit register that stands for
// x * a * b (the product is one bit short of 128, and reflection puts that gap at the low end).
//
// Moving R forward over D message bits (so that it can be XORed into the register that sits D
// bits later) needs lo(R) * x^(D+64) + hi(R) * x^D modulo P. A constant whose low 32 bits hold
// the bit-reversed polynomial g stands for x^32 * g, so the multipliers are
// g = x^(D+31) mod P for the low half and g = x^(D-33) mod P for the high half; each product
// has degree below 128 and lands in one register.
//
// The running value is XORed into the first four message bytes, after which the message's CRC
// from a zero running value equals the CRC we want. Once everything has been folded into one
// register followed by fewer than 16 bytes, the table path finishes: the CRC of those 16
// register bytes (zero running value) continued over the tail.

constexpr std::uint32_t XPowModP(unsigned n) {
    std::uint32_t r = 1; // x^0, normal bit order, P = x^32 + 0x04C11DB7
    for (unsigned i = 0; i < n; ++i) {
        const bool carry = (r & 0x80000000u) != 0;
        r <<= 1;
        if (carry) r ^= 0x04C11DB7u;
    }
    return r;
}

constexpr std::uint32_t Reverse32(std::uint32_t v) {
    std::uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

struct FoldConstants {
    long long forLow;  // multiplies the low 64 bits (the earlier message bytes)
    long long forHigh; // multiplies the high 64 bits
};

constexpr FoldConstants FoldBy(unsigned bits) {
    return {static_cast<long long>(Reverse32(XPowModP(bits + 31))),
            static_cast<long long>(Reverse32(XPowModP(bits - 33)))};
}

constexpr FoldConstants kFold512 = FoldBy(512);
constexpr FoldConstants kFold128 = FoldBy(128);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i r, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(r, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(r, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse2"))) std::uint32_t
UpdateCarryless(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    if (n < 64) return UpdateSliced16(kCrc32Tables, crc, p, n);

    auto load = [](const std::uint8_t* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    n -= 64;

    const __m128i k512 = _mm_set_epi64x(kFold512.forHigh, kFold512.forLow);
    while (n >= 64) {
        x0 = Fold(x0, k512, load(p));
        x1 = Fold(x1, k512, load(p + 16));
        x2 = Fold(x2, k512, load(p + 32));
        x3 = Fold(x3, k512, load(p + 48));
        p += 64;
        n -= 64;
    }

    const __m128i k128 = _mm_set_epi64x(kFold128.forHigh, kFold128.forLow);
    x1 = Fold(x0, k128, x1);
    x2 = Fold(x1, k128, x2);
    x3 = Fold(x2, k128, x3);
    while (n >= 16) {
        x3 = Fold(x3, k128, load(p));
        p += 16;
        n -= 16;
    }

    alignas(16) std::uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x3);
    crc = UpdateSliced16(kCrc32Tables, 0, last, 16);
    return UpdateSliced16(kCrc32Tables, crc, p, n);
}

bool DetectCarryless() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

#endif // ORVEX_CRC_CARRYLESS

} // namespace

namespace crc_detail {

std::uint32_t Crc32UpdateTables(std::uint32_t running, const void* data, std::size_t size) {
    return UpdateSliced16(kCrc32Tables, running, static_cast<const std::uint8_t*>(data), size);
}

bool HasCarrylessMultiply() {
#if ORVEX_CRC_CARRYLESS
    static const bool has = DetectCarryless();
    return has;
#else
    return false;
#endif
}

std::uint32_t Crc32UpdateCarryless(std::uint32_t running, const void* data, std::size_t size) {
#if ORVEX_CRC_CARRYLESS
    return UpdateCarryless(running, static_cast<const std::uint8_t*>(data), size);
#else
    return Crc32UpdateTables(running, data, size);
#endif
}

} // namespace crc_detail

std::uint32_t Crc32Update(std::uint32_t running, const void* data, std::size_t size) {
    if (size >= 64 && crc_detail::HasCarrylessMultiply())
        return crc_detail::Crc32UpdateCarryless(running, data, size);
    return crc_detail::Crc32UpdateTables(running, data, size);
}

std::uint16_t Crc16Update(std::uint16_t running, const void* data, std::size_t size) {
    return static_cast<std::uint16_t>(
        UpdateSliced8(kCrc16Tables, running, static_cast<const std::uint8_t*>(data), size));
}

} // namespace orvex
