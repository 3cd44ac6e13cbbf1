/*
 * Tests TCompressStream, a write-only stream that deflates what it is given into a destination
 * TStream32. The results are checked with zlib: output is inflated by a test helper, and the CRC
 * is compared with zlib's crc32. The destination is a RecordingStream, which logs the size of
 * every write and can cap the total bytes it accepts so that a short write can be forced. The
 * tests cover write piece sizes, the Encipher hook on each output buffer, cancelling through
 * CancelFlag with OnProgress reports, destination write failures, the ZIP flag bits of each effort
 * setting, and the refusal of Seek and Read.
 */
#include "engine/core/compress_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/arc_vocabulary.h"
#include "support/random_bytes.h"
#include "support/zlib_oracle.h"

namespace orvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds n bytes of word-like text from a fixed seed 7, so every run compresses the same input.
// About one word in nine is followed by a newline, and the result is cut to exactly n bytes.
Bytes Text(std::size_t n) {
    static const char* const words[] = {"entry", "folder", "the", "packed", "size",  "of",
                                        "crc",   "name",   "a",   "method", "block", "to"};
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < n) {
        s += words[rng() % std::size(words)];
        s += rng() % 9 == 0 ? "\n" : " ";
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// Records every write it takes; optionally takes only the first `limit` bytes.
class RecordingStream : public TMemoryStream32 {
public:
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        sizes.push_back(count);
        std::int64_t n = count;
        // Accepts only the room left under limit, never a negative count. With limit 10 and
        // nothing written yet, a write of 131070 takes 10 and the next takes 0, and that short
        // return is what the stream sees as a failed write.
        if (limit >= 0) n = std::max<std::int64_t>(0, std::min(count, limit - Size()));
        return TMemoryStream32::Write(buffer, n);
    }
    std::vector<std::int64_t> sizes;
    std::int64_t limit = -1;
};

std::uint32_t ZlibCrc(const Bytes& b) {
    // zlib's crc32 seeded with 0 is the reference the stream's own CRC must match.
    return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

// Writes data in pieces of `piece` bytes and ends the stream.
bool Pump(TCompressStream& cs, const Bytes& data, std::size_t piece) {
    // Stops at the first short write and skips doCompEnd, so a test sees the failure where it
    // happened.
    for (std::size_t pos = 0; pos < data.size(); pos += piece) {
        const std::size_t n = std::min(piece, data.size() - pos);
        if (cs.Write(data.data() + pos, static_cast<std::int64_t>(n)) !=
            static_cast<std::int64_t>(n))
            return false;
    }
    // The result of doCompEnd is the stream's verdict on the whole run, including the final flush.
    return cs.doCompEnd();
}

TEST(CompressStream, DeflatesInFullPiecesWithChecksumAndSizes) {
    const struct {
        const char* name;
        Bytes data;
    } inputs[] = {{"empty", {}},
                  {"text", Text(600000)},
                  // incompressible: several output pieces at every effort
                  {"random", test::RandomBytes(450000, 1)}};
    for (const auto& in : inputs) {
        for (const TDeflateType type : {dtDeflateS, dtDeflateF, dtDeflateN, dtDeflateX}) {
            for (const std::size_t piece :
                 {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 30}) {
                // One-byte writes of the large inputs run only at normal effort, which keeps the
                // test short while still covering the smallest piece size.
                if (piece == 1 && in.data.size() > 100000 && type != dtDeflateN) continue;
                SCOPED_TRACE(::testing::Message()
                             << in.name << ", type " << int(type) << ", writes of " << piece);
                RecordingStream dest;
                TCompressStream cs(dest, type);
                ASSERT_TRUE(Pump(cs, in.data, piece));
                EXPECT_EQ(cs.Status(), TCompressStream::TStatus::kFinished);
                EXPECT_EQ(cs.CRC(), ZlibCrc(in.data));
                EXPECT_EQ(cs.UncompressedSize(), static_cast<std::int64_t>(in.data.size()));
                // CompressedSize must equal what the destination actually accepted, not what was
                // handed to it.
                EXPECT_EQ(cs.CompressedSize(), dest.Size());
                // Every piece but the last is exactly one buffer.
                ASSERT_FALSE(dest.sizes.empty());
                // 131070 is the stream's output buffer size. Every write but the last is a full
                // buffer, and even empty input gives one non-empty final write, since a deflate
                // stream with no data still has an end block.
                for (std::size_t i = 0; i + 1 < dest.sizes.size(); ++i)
                    EXPECT_EQ(dest.sizes[i], 131070) << i;
                EXPECT_GT(dest.sizes.back(), 0);
                EXPECT_LE(dest.sizes.back(), 131070);
                const test::ZlibInflated z =
                    test::ZlibInflateExpecting(dest.Data(), in.data.size());
                EXPECT_EQ(z.code, Z_STREAM_END);
                EXPECT_TRUE(z.out == in.data);
            }
        }
    }
}

TEST(CompressStream, EncipherSeesEveryPieceBeforeItIsWritten) {
    const Bytes data = test::RandomBytes(300000, 2);
    RecordingStream dest;
    TCompressStream cs(dest, dtDeflateN);
    std::vector<std::size_t> seen;
    // The XOR with 0x5A is undone below before inflating. If the hook saw a buffer other than the
    // one written, or saw a different length, the inflate or the size comparison would fail.
    cs.Encipher = [&](std::uint8_t* p, std::size_t n) {
        seen.push_back(n);
        for (std::size_t i = 0; i < n; ++i)
            p[i] ^= 0x5A;
    };
    ASSERT_TRUE(Pump(cs, data, 65536));
    // One Encipher call per destination write, with matching sizes, shows that each buffer is
    // enciphered exactly once before it goes out.
    ASSERT_EQ(seen.size(), dest.sizes.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(static_cast<std::int64_t>(seen[i]), dest.sizes[i]);
    Bytes plain = dest.Data();
    for (auto& b : plain)
        b ^= 0x5A;
    const test::ZlibInflated z = test::ZlibInflateExpecting(plain, data.size());
    EXPECT_EQ(z.code, Z_STREAM_END);
    EXPECT_TRUE(z.out == data);
}

TEST(CompressStream, CancelStopsTakingInput) {
    const Bytes data = test::RandomBytes(3000000, 3);
    RecordingStream dest;
    TCompressStream cs(dest, dtDeflateF);
    bool cancel = false;
    std::vector<std::int64_t> progress;
    cs.CancelFlag = &cancel;
    cs.OnProgress = [&](std::int64_t pos) {
        progress.push_back(pos);
        // The flag is set inside a progress report, so the stream must poll it after reporting.
        // That is why at least 500000 of the 3,000,000 bytes are taken but not all of them.
        if (pos >= 500000) cancel = true;
    };
    const std::int64_t taken = cs.Write(data.data(), static_cast<std::int64_t>(data.size()));
    EXPECT_GE(taken, 500000);
    EXPECT_LT(taken, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(cs.Status(), TCompressStream::TStatus::kCancelled);
    // Progress rises and ends where the input stopped.
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), taken);
    // Nothing more is taken or written; the output is not a complete stream.
    const std::int64_t written = dest.Size();
    // After cancelling, Write takes nothing and doCompEnd refuses, and the destination size shows
    // that neither flushed anything.
    EXPECT_EQ(cs.Write(data.data(), 10), 0);
    EXPECT_FALSE(cs.doCompEnd());
    EXPECT_EQ(dest.Size(), written);
    EXPECT_NE(test::ZlibInflateExpecting(dest.Data(), data.size()).code, Z_STREAM_END);
}

TEST(CompressStream, CancelBeforeTheFirstByteTakesNothing) {
    RecordingStream dest;
    TCompressStream cs(dest, dtDeflateN);
    // The flag is already set before the first Write, so not even the first byte or any deflate
    // header is produced.
    bool cancel = true;
    cs.CancelFlag = &cancel;
    const Bytes data = Text(1000);
    EXPECT_EQ(cs.Write(data.data(), 1000), 0);
    EXPECT_FALSE(cs.doCompEnd());
    EXPECT_EQ(dest.Size(), 0);
}

// A full disk shows as a short write of the destination: the stream stops and says so.
TEST(CompressStream, ShortWriteOfTheDestinationFails) {
    const Bytes data = test::RandomBytes(1000000, 4);
    // Limit 0 fails on the first buffer, 131070 fails on the second, and 200000 fails part way
    // into the second. One million random bytes fill several buffers, so each limit is hit inside
    // Write.
    for (const std::int64_t limit : {std::int64_t{0}, std::int64_t{131070}, std::int64_t{200000}}) {
        SCOPED_TRACE(limit);
        RecordingStream dest;
        dest.limit = limit;
        TCompressStream cs(dest, dtDeflateN);
        const std::int64_t taken = cs.Write(data.data(), static_cast<std::int64_t>(data.size()));
        EXPECT_LT(taken, static_cast<std::int64_t>(data.size()));
        EXPECT_EQ(cs.Status(), TCompressStream::TStatus::kWriteError);
        EXPECT_FALSE(cs.doCompEnd());
        // A partly accepted buffer still counts toward CompressedSize, which stays equal to the
        // destination size.
        EXPECT_EQ(cs.CompressedSize(), dest.Size());
    }
    // The last, short piece may be the one that fails.
    RecordingStream dest;
    dest.limit = 10;
    TCompressStream cs(dest, dtDeflateN);
    // 1000 input bytes do not fill an output buffer, so nothing reaches the capped destination
    // during Write. The short write only happens when doCompEnd flushes.
    EXPECT_EQ(cs.Write(data.data(), 1000), 1000);
    EXPECT_FALSE(cs.doCompEnd());
    EXPECT_EQ(cs.Status(), TCompressStream::TStatus::kWriteError);
}

// The effort settings leave the marks ZIP readers expect: the option bits name the same method
// text that listings show, and the store setting writes stored blocks only.
TEST(CompressStream, EffortSettingsMatchTheirMethodNames) {
    const struct {
        TDeflateType type;
        const char* text;
    } cases[] = {{dtDeflateS, "DFLT-S"},
                 {dtDeflateF, "DFLT-F"},
                 {dtDeflateN, "DFLT-N"},
                 {dtDeflateX, "DFLT-X"}};
    for (const auto& c : cases) {
        TMethodQuery q;
        q.ArcType = atZip;
        q.Method = 8;
        // DeflateFlagBits gives the ZIP option bits for an effort setting, and decoding them back
        // through the method table must give that setting's listing name.
        q.BitFlag = DeflateFlagBits(c.type);
        EXPECT_EQ(GetCompressMethodStr(q), c.text);
    }
    const Bytes data = Text(100000);
    RecordingStream dest;
    TCompressStream cs(dest, dtDeflateS);
    ASSERT_TRUE(Pump(cs, data, 100000));
    // Two stored blocks: 65535 bytes, then the rest as the final block.
    const Bytes& s = dest.Data();
    // A stored deflate block holds at most 65535 bytes and costs 5 header bytes: one byte holding
    // the final flag and block type, then the length and its complement. 100000 bytes need two
    // blocks, so 10 bytes of overhead, and there is no zlib wrapper before the first block.
    ASSERT_EQ(s.size(), data.size() + 10);
    // Low bits 0 mean a stored block that is not final. At offset 5 + 65535 the second header has
    // low bits 1, meaning stored and final.
    EXPECT_EQ(s[0] & 7, 0);
    EXPECT_EQ(s[5 + 65535] & 7, 1);
}

TEST(CompressStream, OnlyThePositionCanBeAskedFor) {
    RecordingStream dest;
    TCompressStream cs(dest, dtDeflateN);
    const Bytes data = Text(5000);
    ASSERT_EQ(cs.Write(data.data(), 5000), 5000);
    EXPECT_EQ(cs.Position(), 5000);
    // The stream can only be written; Seek and Read answer -1 rather than act.
    EXPECT_EQ(cs.Seek(0, 0), -1);
    std::uint8_t b;
    EXPECT_EQ(cs.Read(&b, 1), -1);
}

} // namespace
} // namespace orvex
