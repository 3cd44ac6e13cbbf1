/*
 * Checks the engine's CRC-32 and CRC-16/ARC routines against fixed check strings, against zlib's
 * crc32 and against a bit-at-a-time reference. The low-level CRC-32 functions take and return a
 * running register that has not had its final complement, so the tests start them at kCrc32Init
 * and complement the result before comparing with zlib. The TCrc32, TCrc16 and TCrcAccumulator
 * objects hold that state between calls, and they are fed in pieces to show that a split update
 * equals a one-shot update. The carry-less path is only exercised when HasCarrylessMultiply
 * reports support.
 */
#include "engine/core/crc.h"

#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/random_bytes.h"

namespace orvex {
namespace {

using test::RandomBytes;

// Starting zlib's crc32 at 0 gives the finished CRC-32, with its final complement already applied.
// The cast to uInt is exact for every size used here, the largest being 1000003 bytes.
std::uint32_t ZlibCrc(const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(0L, p, static_cast<uInt>(n)));
}

// Bit-at-a-time CRC-16/ARC, the definition the tables are derived from.
std::uint16_t BitwiseCrc16(const std::uint8_t* p, std::size_t n) {
    // The register starts at 0 and gets no final complement, so empty input gives 0. Each byte is
    // XORed into the low end and shifted out LSB first, folding in 0xA001 whenever the dropped bit
    // is 1.
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

TEST(Crc, PublishedCheckValues) {
    struct Case {
        std::string_view text;
        std::uint32_t crc32;
        std::uint16_t crc16;
    };
    // "123456789" is the usual check input for both algorithms. The empty text pins the zero
    // result of both.
    const Case cases[] = {
        {"", 0x00000000u, 0x0000},
        {"abc", 0x352441C2u, 0x9738},
        {"123456789", 0xCBF43926u, 0xBB3D},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u, 0xFCDF},
    };
    for (const auto& c : cases) {
        // Without this trace a failure would report only the two numbers, not which text produced
        // them.
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(Crc32(c.text.data(), c.text.size()), c.crc32);
        EXPECT_EQ(Crc16(c.text.data(), c.text.size()), c.crc16);
    }
}

// Every length up to a few hundred bytes, at every alignment within 16 bytes, plus some large
// sizes: these cross the block sizes of both paths and their tails.
std::vector<std::size_t> InterestingLengths() {
    // Lengths 0 to 300 are taken one by one, then a few sizes on either side of 512, 4096 and 64
    // KiB. The largest, 1000003, sets the buffer size in the next test.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n)
        lengths.push_back(n);
    for (std::size_t n : {511u, 512u, 513u, 4095u, 4096u, 65537u, 1000003u})
        lengths.push_back(n);
    return lengths;
}

TEST(Crc32, EveryPathMatchesZlibAcrossLengthsAndAlignments) {
    // The buffer holds 1000003 + 16 bytes, so the largest length still fits at the highest offset
    // of 15. Seed 1 keeps the data the same on every run.
    const auto data = RandomBytes(1000003 + 16, 1);
    struct Path {
        const char* name;
        // Every path has the same shape: it takes a running register, the data and its length, and
        // returns the new register.
        std::uint32_t (*fn)(std::uint32_t, const void*, std::size_t);
    };
    std::vector<Path> paths = {{"dispatch", &Crc32Update},
                               {"tables", &crc_detail::Crc32UpdateTables}};
    if (crc_detail::HasCarrylessMultiply())
        paths.push_back({"carryless", &crc_detail::Crc32UpdateCarryless});

    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        for (std::size_t n : InterestingLengths()) {
            for (std::size_t align = 0; align < 16; ++align) {
                // For n above 4096 only alignments 0, 5, 10 and 15 run, giving four passes of the
                // million-byte case per path.
                if (n > 4096 && align % 5 != 0)
                    continue; // large sizes: a few alignments are enough
                const std::uint8_t* p = data.data() + align;
                // ASSERT ends the whole test at the first mismatch.
                ASSERT_EQ(~path.fn(kCrc32Init, p, n), ZlibCrc(p, n))
                    << "length " << n << " alignment " << align;
            }
        }
    }
}

TEST(Crc32, RunningValueCarriesAcrossPieces) {
    // The same data fed in uneven pieces (crossing the carry-less minimum of 64 bytes and the
    // 16-byte table step) gives the one-shot value; the running value from a non-initial
    // state is honoured by every path.
    const auto data = RandomBytes(100000, 2);
    const std::uint32_t whole = ZlibCrc(data.data(), data.size());
    std::mt19937 rng(3);
    for (int round = 0; round < 50; ++round) {
        TCrc32 crc;
        std::size_t pos = 0;
        while (pos < data.size()) {
            // Pieces are 0 to 699 bytes, so empty updates occur too. std::min trims the last piece
            // to what remains.
            const std::size_t piece = std::min<std::size_t>(rng() % 700, data.size() - pos);
            crc.Update(data.data() + pos, piece);
            pos += piece;
        }
        ASSERT_EQ(crc.Value(), whole) << "round " << round;
    }
    if (crc_detail::HasCarrylessMultiply()) {
        // The first 77 bytes, neither a multiple of 16 nor of 64, go through the tables. The
        // carry-less path then continues from that intermediate register, and the complement is
        // applied only at the end.
        const std::uint32_t head = crc_detail::Crc32UpdateTables(kCrc32Init, data.data(), 77);
        EXPECT_EQ(~crc_detail::Crc32UpdateCarryless(head, data.data() + 77, data.size() - 77),
                  whole);
    }
}

TEST(Crc16, MatchesBitwiseDefinitionAcrossLengthsAndAlignments) {
    const auto data = RandomBytes(5000, 4);
    // Lengths 0 to 200 are checked at alignments 0 to 7 against the bitwise definition.
    for (std::size_t n = 0; n <= 200; ++n)
        for (std::size_t align = 0; align < 8; ++align) {
            const std::uint8_t* p = data.data() + align;
            ASSERT_EQ(Crc16(p, n), BitwiseCrc16(p, n)) << "length " << n << " align " << align;
        }
    TCrc16 crc;
    // The split at 1234 bytes must give the same value as one pass over all 5000 bytes.
    crc.Update(data.data(), 1234);
    crc.Update(data.data() + 1234, data.size() - 1234);
    EXPECT_EQ(crc.Value(), BitwiseCrc16(data.data(), data.size()));
}

TEST(CrcAccumulator, WidthSelectsTheChecksumAndResetStartsOver) {
    const std::string_view text = "123456789";
    for (TCrcWidth width : {TCrcWidth::k16, TCrcWidth::k32}) {
        SCOPED_TRACE(static_cast<int>(width));
        // Value() returns 32 bits, so the CRC-16 check value is compared zero-extended.
        const std::uint32_t expected = width == TCrcWidth::k32 ? 0xCBF43926u : 0xBB3Du;
        TCrcAccumulator acc(width);
        // Reset must discard the "garbage" bytes. The check string is then fed as 4 bytes and then
        // 5.
        acc.UpdateCrcBuffer("garbage", 7);
        acc.Reset();
        acc.UpdateCrcBuffer(text.data(), 4);
        acc.UpdateCrcBuffer(text.data() + 4, text.size() - 4);
        EXPECT_EQ(acc.Value(), expected);
    }
}

} // namespace
} // namespace orvex
