#include "engine/codecs/deflate/deflate.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/codecs/common/lsb_bit_reader.h"
#include "engine/codecs/common/lsb_bit_writer.h"
#include "engine/codecs/deflate/code_lengths.h"
#include "engine/codecs/inflate/inflate.h"
#include "support/sample_data.h"
#include "support/zlib_oracle.h"

namespace orvex::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Inputs.

using test::Binary;
using test::Concat;
using test::Periodic;
using test::Runs;
using test::Text;

struct Input {
    const char* name;
    Bytes data;
};

const std::vector<Input>& Inputs() {
    static const std::vector<Input> inputs = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"three bytes", {0, 0, 0}},
        {"text", Text(50000, 1)},
        {"binary", Binary(60000, 2)},
        {"random", test::RandomBytes(70000, 3)},
        {"runs", Runs(300000, 4)},
        {"text beyond 64 KiB", Text(200000, 5)},
        // The longest distance the encoder uses is a little under 32 KiB; the period of 32768
        // offers only matches it must leave alone, the shorter one long matches to take.
        {"period 32768", Periodic(32768, 100000, 6)},
        {"period 32000", Periodic(32000, 200000, 7)},
        {"several MB", Concat({Text(700000, 8), Binary(700000, 9), test::RandomBytes(200000, 10),
                               Runs(600000, 11), Text(500000, 12)})},
    };
    return inputs;
}

// ---------------------------------------------------------------------------------------------
// Running the encoder and the two decoders.

struct Encoded {
    DeflateStatus last = DeflateStatus::kOk;
    Bytes out;
};

// Feeds input in pieces of `chunk` bytes (no flush), then finishes; output spans are `chunk`
// bytes as well, so one-byte runs also drain the encoder's pending output a byte at a time.
Encoded Encode(const Bytes& in, int level, std::size_t chunk, int windowBits = -15,
               int memLevel = 8, int strategy = 0) {
    Encoded e;
    Deflater d;
    e.last = d.Init(level, kDeflateMethod, windowBits, memLevel, strategy);
    if (e.last != DeflateStatus::kOk) return e;
    const std::size_t span = std::min<std::size_t>(chunk, 1 << 20);
    Bytes buf(span);
    auto collect = [&] {
        e.out.insert(e.out.end(), buf.begin(),
                     buf.begin() + static_cast<std::ptrdiff_t>(span - d.AvailOut()));
        d.SetOutput(buf.data(), buf.size());
    };
    d.SetOutput(buf.data(), buf.size());
    for (std::size_t pos = 0; pos < in.size();) {
        const std::size_t n = std::min(chunk, in.size() - pos);
        d.SetInput(in.data() + pos, n);
        while (d.AvailIn() != 0) {
            e.last = d.Deflate(DeflateFlush::kNone);
            if (e.last != DeflateStatus::kOk) return e;
            collect();
        }
        pos += n;
    }
    d.SetInput(nullptr, 0);
    for (;;) {
        e.last = d.Deflate(DeflateFlush::kFinish);
        collect();
        if (e.last != DeflateStatus::kOk) break;
    }
    EXPECT_EQ(d.TotalIn(), in.size());
    EXPECT_EQ(d.TotalOut(), e.out.size());
    return e;
}

// Both decoders must return exactly the input from exactly the whole stream.
void ExpectDecodes(const Bytes& stream, const Bytes& original) {
    const test::ZlibInflated z = test::ZlibInflateExpecting(stream, original.size());
    EXPECT_EQ(z.code, Z_STREAM_END);
    EXPECT_EQ(z.consumed, stream.size());
    EXPECT_TRUE(z.out == original) << "zlib decodes to other bytes";

    Bytes ours(original.size() + 1);
    const InflateResult r = InflateBuffer(stream.data(), stream.size(), ours.data(), ours.size());
    EXPECT_EQ(r.status, CodecStatus::kOk) << r.message;
    EXPECT_EQ(r.inputConsumed, stream.size());
    ours.resize(r.outputProduced);
    EXPECT_TRUE(ours == original) << "our inflater decodes to other bytes";
}

// ---------------------------------------------------------------------------------------------
// Round trips: every input, every level, every way of feeding it.

class DeflateEncoderLevels : public ::testing::TestWithParam<int> {};

TEST_P(DeflateEncoderLevels, EveryStreamDecodesToItsInput) {
    const int level = GetParam();
    for (const auto& input : Inputs()) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096},
                                        std::max<std::size_t>(input.data.size(), 1)}) {
            // Byte-at-a-time runs over the largest input add time, not cases.
            if (chunk == 1 && input.data.size() > 300000) continue;
            SCOPED_TRACE(std::string(input.name) + ", pieces of " + std::to_string(chunk));
            const Encoded e = Encode(input.data, level, chunk);
            ASSERT_EQ(e.last, DeflateStatus::kStreamEnd);
            ExpectDecodes(e.out, input.data);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllLevels, DeflateEncoderLevels, ::testing::Range(0, 10),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return "Level" + std::to_string(i.param);
                         });

TEST(DeflateEncoder, SettingsOtherThanTheDefaultsRoundTrip) {
    const Bytes text = Concat({Text(90000, 20), Binary(40000, 21), Runs(40000, 22)});
    struct Case {
        const char* name;
        int level, windowBits, memLevel, strategy;
    } const cases[] = {
        {"smallest symbol buffer", 6, -15, 1, 0},
        {"largest symbol buffer", 9, -15, 9, 0},
        {"filtered", 6, -15, 8, 1},
        {"Huffman only", 9, -15, 8, 2},
        {"Huffman only, level 1", 1, -15, 8, 2},
        {"default level", -1, -15, 8, 0},
        {"level 2", 2, -15, 8, 0},
        {"level 5", 5, -15, 8, 0},
    };
    for (const auto& c : cases) {
        for (const std::size_t chunk : {std::size_t{7}, text.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
            const Encoded e = Encode(text, c.level, chunk, c.windowBits, c.memLevel, c.strategy);
            ASSERT_EQ(e.last, DeflateStatus::kStreamEnd);
            ExpectDecodes(e.out, text);
        }
    }
}

// zlib refuses a distance that reaches back beyond its window, but only when the bytes it needs
// are no longer in the caller's output buffer: with one byte of output per call they never are.
test::ZlibInflated ZlibInflateByteWise(const Bytes& in, int windowBits) {
    test::ZlibInflated r;
    z_stream zs{};
    inflateInit2(&zs, windowBits);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    std::uint8_t byte = 0;
    do {
        zs.next_out = &byte;
        zs.avail_out = 1;
        r.code = inflate(&zs, Z_NO_FLUSH);
        if (zs.avail_out == 0) r.out.push_back(byte);
    } while (r.code == Z_OK);
    r.consumed = zs.total_in;
    inflateEnd(&zs);
    return r;
}

// A decoder with a smaller window refuses distances beyond it, so zlib at the same window size
// checks that no match reaches further back than the window allows.
TEST(DeflateEncoder, DistancesStayInsideSmallerWindows) {
    const Bytes data = Concat({Text(40000, 30), Periodic(300, 5000, 31), Periodic(1000, 20000, 32),
                               Periodic(5000, 30000, 33)});
    for (int bits = 9; bits <= 15; ++bits) {
        for (const int level : {1, 6, 9}) {
            SCOPED_TRACE("window bits " + std::to_string(bits) + ", level " +
                         std::to_string(level));
            const Encoded e = Encode(data, level, 4096, -bits);
            ASSERT_EQ(e.last, DeflateStatus::kStreamEnd);
            const test::ZlibInflated z = ZlibInflateByteWise(e.out, -bits);
            EXPECT_EQ(z.code, Z_STREAM_END);
            EXPECT_TRUE(z.out == data);
        }
    }
}

TEST(DeflateEncoder, WrappedStreamsCarryHeaderAndAdler) {
    const Bytes text = Text(100000, 40);
    for (const int level : {0, 1, 6, 9}) {
        for (const int bits : {9, 12, 15}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", window bits " +
                         std::to_string(bits));
            const Encoded e = Encode(text, level, 5000, bits);
            ASSERT_EQ(e.last, DeflateStatus::kStreamEnd);
            ASSERT_GE(e.out.size(), 6u);
            EXPECT_EQ(e.out[0], 8 | (bits - 8) << 4);
            const test::ZlibInflated z = test::ZlibInflateExpecting(e.out, text.size(), bits);
            EXPECT_EQ(z.code, Z_STREAM_END); // zlib checks the header and the Adler-32
            EXPECT_EQ(z.consumed, e.out.size());
            EXPECT_TRUE(z.out == text);
        }
    }
}

TEST(DeflateEncoder, Adler32MatchesZlib) {
    const Bytes data = test::RandomBytes(20000, 41);
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{5552},
                                std::size_t{5553}, std::size_t{20000}}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Adler32Update(1, data.data(), n), adler32(1, data.data(), static_cast<uInt>(n)));
    }
    // Continuing in pieces gives the same value.
    std::uint32_t a = 1;
    for (std::size_t pos = 0; pos < data.size(); pos += 999)
        a = Adler32Update(a, data.data() + pos, std::min<std::size_t>(999, data.size() - pos));
    EXPECT_EQ(a, adler32(1, data.data(), static_cast<uInt>(data.size())));
}

// ---------------------------------------------------------------------------------------------
// What the levels do.

// Walks a stream that must consist of stored blocks only; returns false at anything else.
bool OnlyStoredBlocks(const Bytes& s, std::size_t& blocks) {
    blocks = 0;
    std::size_t pos = 0;
    for (;;) {
        if (pos + 5 > s.size()) return false;
        const unsigned header = s[pos] & 7;
        if ((header >> 1) != 0) return false;
        const unsigned len = s[pos + 1] | s[pos + 2] << 8;
        const unsigned nlen = s[pos + 3] | s[pos + 4] << 8;
        if ((len ^ nlen) != 0xFFFF) return false;
        pos += 5 + len;
        ++blocks;
        if (header & 1) return pos == s.size();
    }
}

TEST(DeflateEncoder, StoreLevelWritesOnlyStoredBlocks) {
    for (const Bytes& data :
         {Bytes{}, Text(10, 50), Runs(65535, 51), Runs(65536, 52), Text(200000, 53)}) {
        SCOPED_TRACE(data.size());
        for (const std::size_t chunk : {std::size_t{7}, std::size_t{70000}}) {
            const Encoded e = Encode(data, 0, chunk);
            ASSERT_EQ(e.last, DeflateStatus::kStreamEnd);
            std::size_t blocks = 0;
            EXPECT_TRUE(OnlyStoredBlocks(e.out, blocks));
            // As few blocks as the 65535-byte limit allows.
            EXPECT_EQ(blocks, std::max<std::size_t>(1, (data.size() + 65534) / 65535));
        }
    }
}

// More effort may cost time but must not cost size: each level's output stays within a hair of
// the level below it, and the thorough end is well below the fast one.
TEST(DeflateEncoder, HigherLevelsDoNotGrowTheOutput) {
    const struct {
        const char* name;
        Bytes data;
    } inputs[] = {{"text", Text(400000, 60)},
                  {"binary", Binary(400000, 61)},
                  {"mixed", Concat({Text(100000, 62), Binary(100000, 63), Runs(100000, 64)})}};
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.name);
        std::vector<std::size_t> sizes;
        for (int level = 1; level <= 9; ++level) {
            std::vector<std::uint8_t> out;
            ASSERT_EQ(DeflateBuffer(in.data.data(), in.data.size(), out, level),
                      DeflateStatus::kStreamEnd);
            sizes.push_back(out.size());
        }
        for (int level = 2; level <= 9; ++level) {
            SCOPED_TRACE(level);
            EXPECT_LE(sizes[level - 1], sizes[level - 2] + sizes[level - 2] / 100);
        }
        EXPECT_LT(sizes[8], sizes[0]);
        EXPECT_LT(sizes[8], in.data.size());
    }
}

// Data that repeats with a period well inside the window is taken as long matches at that
// distance: the stream is a small fraction of the input.
TEST(DeflateEncoder, LongMatchesAtLongDistancesAreFound) {
    const Bytes data = Periodic(32000, 1000000, 70);
    for (const int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        std::vector<std::uint8_t> out;
        ASSERT_EQ(DeflateBuffer(data.data(), data.size(), out, level), DeflateStatus::kStreamEnd);
        // 32000 literals, then roughly 968000 / 258 matches of a few bytes each.
        EXPECT_LT(out.size(), 32000u + 12000u);
    }
}

TEST(DeflateEncoder, IncompressibleDataGrowsOnlyByBlockHeaders) {
    const Bytes data = test::RandomBytes(1000000, 71);
    for (const int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        std::vector<std::uint8_t> out;
        ASSERT_EQ(DeflateBuffer(data.data(), data.size(), out, level), DeflateStatus::kStreamEnd);
        EXPECT_LE(out.size(), data.size() + data.size() / 1000);
    }
}

// The same input and settings give the same stream, also after Reset.
TEST(DeflateEncoder, ResetStartsAFreshIdenticalStream) {
    const Bytes a = Concat({Text(80000, 80), Binary(80000, 81)});
    const Bytes b = Text(30000, 82);
    for (const int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        Deflater d;
        ASSERT_EQ(d.Init(level), DeflateStatus::kOk);
        auto run = [&d](const Bytes& in) {
            Bytes out(in.size() + in.size() / 8 + 1024);
            d.SetInput(in.data(), in.size());
            d.SetOutput(out.data(), out.size());
            EXPECT_EQ(d.Deflate(DeflateFlush::kFinish), DeflateStatus::kStreamEnd);
            out.resize(static_cast<std::size_t>(d.TotalOut()));
            return out;
        };
        const Bytes first = run(a);
        ASSERT_EQ(d.Reset(), DeflateStatus::kOk);
        const Bytes second = run(b);
        ASSERT_EQ(d.Reset(), DeflateStatus::kOk);
        const Bytes third = run(a);
        EXPECT_TRUE(first == third);
        ExpectDecodes(second, b);
    }
}

// ---------------------------------------------------------------------------------------------
// The calling contract.

TEST(DeflateEncoder, BadParametersAreRefused) {
    const struct {
        int level, method, windowBits, memLevel, strategy;
    } bad[] = {{10, 8, -15, 8, 0}, {-2, 8, -15, 8, 0}, {6, 9, -15, 8, 0}, {6, 8, -7, 8, 0},
               {6, 8, 7, 8, 0},    {6, 8, -16, 8, 0},  {6, 8, 16, 8, 0},  {6, 8, -15, 0, 0},
               {6, 8, -15, 10, 0}, {6, 8, -15, 8, 3},  {6, 8, -15, 8, -1}};
    for (const auto& b : bad) {
        SCOPED_TRACE(::testing::Message() << b.level << " " << b.method << " " << b.windowBits
                                          << " " << b.memLevel << " " << b.strategy);
        Deflater d;
        EXPECT_EQ(d.Init(b.level, b.method, b.windowBits, b.memLevel, b.strategy),
                  DeflateStatus::kStreamError);
        EXPECT_FALSE(d.Initialized());
    }
}

TEST(DeflateEncoder, CallsOutOfOrderAreRefused) {
    std::uint8_t out[64];
    const std::uint8_t in[3] = {1, 2, 3};

    Deflater none;
    none.SetOutput(out, sizeof out);
    EXPECT_EQ(none.Deflate(DeflateFlush::kFinish), DeflateStatus::kStreamError);
    EXPECT_EQ(none.Reset(), DeflateStatus::kStreamError);

    Deflater d;
    ASSERT_EQ(d.Init(6), DeflateStatus::kOk);
    // Nothing to take and no room: no progress possible.
    d.SetOutput(out, 0);
    d.SetInput(in, sizeof in);
    EXPECT_EQ(d.Deflate(DeflateFlush::kNone), DeflateStatus::kBufError);
    d.SetOutput(out, sizeof out);
    d.SetInput(nullptr, 0);
    EXPECT_EQ(d.Deflate(DeflateFlush::kNone), DeflateStatus::kBufError);
    // A flush value other than none or finish.
    EXPECT_EQ(d.Deflate(static_cast<DeflateFlush>(2)), DeflateStatus::kStreamError);

    d.SetInput(in, sizeof in);
    EXPECT_EQ(d.Deflate(DeflateFlush::kNone), DeflateStatus::kOk);
    EXPECT_EQ(d.AvailIn(), 0u);
    EXPECT_EQ(d.Deflate(DeflateFlush::kFinish), DeflateStatus::kStreamEnd);
    const std::size_t size = sizeof out - d.AvailOut();
    // Finished: finishing again reports the end and writes nothing; no-flush calls are refused.
    EXPECT_EQ(d.Deflate(DeflateFlush::kFinish), DeflateStatus::kStreamEnd);
    EXPECT_EQ(sizeof out - d.AvailOut(), size);
    EXPECT_EQ(d.Deflate(DeflateFlush::kNone), DeflateStatus::kStreamError);
    ExpectDecodes(Bytes(out, out + size), Bytes(in, in + 3));

    d.End();
    EXPECT_FALSE(d.Initialized());
    EXPECT_EQ(d.Deflate(DeflateFlush::kFinish), DeflateStatus::kStreamError);
}

// Once finishing has begun, only finishing calls are accepted, even before the end is out.
TEST(DeflateEncoder, FinishingCannotBeTakenBack) {
    const Bytes text = Text(100000, 90);
    Deflater d;
    ASSERT_EQ(d.Init(6), DeflateStatus::kOk);
    std::uint8_t out[100];
    d.SetInput(text.data(), text.size());
    d.SetOutput(out, sizeof out);
    EXPECT_EQ(d.Deflate(DeflateFlush::kFinish), DeflateStatus::kOk);
    EXPECT_EQ(d.AvailOut(), 0u);
    d.SetOutput(out, sizeof out);
    EXPECT_EQ(d.Deflate(DeflateFlush::kNone), DeflateStatus::kStreamError);
}

// ---------------------------------------------------------------------------------------------
// Code construction.

std::uint64_t Cost(const std::vector<std::uint32_t>& freq, const std::uint8_t* lens) {
    std::uint64_t c = 0;
    for (std::size_t i = 0; i < freq.size(); ++i)
        c += std::uint64_t{freq[i]} * lens[i];
    return c;
}

// Kraft sum in units of 2^-15: exactly 2^15 for a complete code.
std::uint64_t Kraft(const std::uint8_t* lens, std::size_t n) {
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (lens[i] != 0) k += std::uint64_t{1} << (15 - lens[i]);
    return k;
}

// The cheapest lengths of at most maxLength bits, by trying every assignment (small n only).
std::uint64_t BruteForceCost(const std::vector<std::uint32_t>& freq, unsigned maxLength) {
    std::vector<unsigned> used;
    for (std::size_t i = 0; i < freq.size(); ++i)
        if (freq[i] != 0) used.push_back(static_cast<unsigned>(i));
    if (used.size() < 2) {
        std::uint64_t c = 0;
        for (unsigned s : used)
            c += freq[s];
        return c;
    }
    std::uint64_t best = ~std::uint64_t{0};
    std::vector<unsigned> len(used.size(), 1);
    for (;;) {
        std::uint64_t kraft = 0, cost = 0;
        for (std::size_t i = 0; i < used.size(); ++i) {
            kraft += std::uint64_t{1} << (maxLength - len[i]);
            cost += std::uint64_t{freq[used[i]]} * len[i];
        }
        if (kraft <= (std::uint64_t{1} << maxLength)) best = std::min(best, cost);
        std::size_t i = 0;
        while (i < len.size() && ++len[i] > maxLength)
            len[i++] = 1;
        if (i == len.size()) break;
    }
    return best;
}

TEST(CodeLengths, OptimalUnderTheLimitByExhaustiveSearch) {
    std::mt19937 rng(100);
    CodeLengthBuilder b;
    for (int round = 0; round < 300; ++round) {
        const unsigned n = 2 + rng() % 6;
        const unsigned maxLength = 3 + rng() % 2;
        std::vector<std::uint32_t> freq(n);
        for (auto& f : freq)
            f = rng() % 3 == 0 ? 0 : 1 + (rng() % 2 == 0 ? rng() % 5 : rng() % 1000);
        SCOPED_TRACE(::testing::Message() << "round " << round << ", limit " << maxLength);
        std::uint8_t lens[8];
        b.Build(freq.data(), n, maxLength, lens);
        unsigned coded = 0;
        for (unsigned i = 0; i < n; ++i) {
            EXPECT_LE(lens[i], maxLength);
            if (freq[i] != 0) {
                EXPECT_GT(lens[i], 0);
            }
            coded += lens[i] != 0 ? 1 : 0;
        }
        EXPECT_GE(coded, 2u);
        EXPECT_EQ(Kraft(lens, n), 1u << 15);
        EXPECT_EQ(Cost(freq, lens), BruteForceCost(freq, maxLength));
    }
}

// Frequencies that grow like the Fibonacci numbers give an unlimited Huffman code as deep as
// there are symbols; the limit must hold and the code stay complete.
TEST(CodeLengths, DeepTreesAreCutToTheLimit) {
    struct Case {
        unsigned n, maxLength;
    } const cases[] = {{286, 15}, {30, 15}, {19, 7}, {40, 15}};
    CodeLengthBuilder b;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.n << " symbols, limit " << c.maxLength);
        std::vector<std::uint32_t> freq(c.n, 0);
        std::uint32_t f0 = 1, f1 = 1;
        for (unsigned i = 0; i < std::min(c.n, 30u); ++i) {
            freq[i] = f0;
            const std::uint32_t f2 = f0 + f1;
            f0 = f1;
            f1 = f2;
        }
        std::vector<std::uint8_t> lens(c.n);
        b.Build(freq.data(), c.n, c.maxLength, lens.data());
        EXPECT_EQ(*std::max_element(lens.begin(), lens.end()), c.maxLength);
        EXPECT_EQ(Kraft(lens.data(), c.n), 1u << 15);
        for (unsigned i = 0; i < c.n; ++i) {
            if (freq[i] != 0) {
                EXPECT_GT(lens[i], 0) << i;
            }
        }
        // Lengths never grow with frequency.
        for (unsigned i = 1; i < std::min(c.n, 30u); ++i)
            EXPECT_LE(lens[i], lens[i - 1]) << i;
    }
}

TEST(CodeLengths, FewerThanTwoUsedSymbolsStillGiveACompleteCode) {
    CodeLengthBuilder b;
    const struct {
        std::vector<std::uint32_t> freq;
        std::vector<std::uint8_t> lens;
    } cases[] = {
        {{0, 0, 0, 0}, {1, 1, 0, 0}},
        {{0, 0, 9, 0}, {1, 0, 1, 0}},
        {{5, 0, 0, 0}, {1, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> lens(c.freq.size());
        b.Build(c.freq.data(), static_cast<unsigned>(c.freq.size()), 15, lens.data());
        EXPECT_EQ(lens, c.lens);
    }
}

TEST(CodeLengths, CanonicalCodesAreTheOnesOfTheFormat) {
    // The example of RFC 1951 section 3.2.2: lengths (3, 3, 3, 3, 3, 2, 4, 4) give the codes
    // 010 011 100 101 110 00 1110 1111, sent starting with their last bit.
    const std::uint8_t lens[8] = {3, 3, 3, 3, 3, 2, 4, 4};
    std::uint16_t codes[8];
    AssignCanonicalCodes(lens, 8, codes);
    const unsigned msbFirst[8] = {0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111};
    for (int i = 0; i < 8; ++i) {
        unsigned reversed = 0;
        for (unsigned b = 0; b < lens[i]; ++b)
            reversed |= ((msbFirst[i] >> b) & 1) << (lens[i] - 1 - b);
        EXPECT_EQ(codes[i], reversed) << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Bit output.

TEST(LsbBitWriter, BitsComeBackInOrderThroughTheReader) {
    std::mt19937 rng(110);
    std::vector<std::pair<std::uint32_t, unsigned>> puts;
    for (int i = 0; i < 5000; ++i) {
        const unsigned n = rng() % 33;
        const std::uint32_t v = n == 0 ? 0 : static_cast<std::uint32_t>(rng()) >> (32 - n);
        puts.emplace_back(v, n);
    }
    Bytes buf(5000 * 4 + LsbBitWriter::kSlack);
    LsbBitWriter w;
    w.Reset(buf.data());
    for (const auto& [v, n] : puts) {
        w.Put(v, n);
        w.Flush();
    }
    w.AlignToByte();
    const std::uint8_t tail[3] = {0xAB, 0xCD, 0xEF};
    w.PutBytes(tail, 3);
    const std::size_t size = static_cast<std::size_t>(w.Out() - buf.data());

    LsbBitReader r;
    r.Reset(buf.data(), buf.data() + size);
    for (const auto& [v, n] : puts) {
        ASSERT_TRUE(r.RefillBytes(n));
        ASSERT_EQ(r.Take(n), v);
    }
    r.AlignToByte();
    r.ReturnWholeBytes();
    ASSERT_EQ(r.BytesAvailable(), 3u);
    EXPECT_EQ(std::memcmp(r.Next(), tail, 3), 0);
}

} // namespace
} // namespace orvex::codecs
