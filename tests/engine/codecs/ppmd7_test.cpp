#include "engine/codecs/ppmd/ppmd7.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/chunk_source.h"
#include "support/random_bytes.h"
#include "support/sample_data.h"
#include "support/scratch_dir.h"
#include "support/shell_run.h"

namespace orvex::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Packed {
    Ppmd7Props props; // as the archive stores them (the tool may lower the memory size)
    Bytes stream;
};

std::uint64_t Le(const std::string& s, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// Packs data with the peer tool into a one-file 7z archive whose header is stored plainly, and
// takes out the PPMd stream and the coder's properties.
std::optional<Packed> PackWithPeer(const Bytes& data, unsigned order, const std::string& mem) {
    test::ScratchDir dir;
    dir.Write("in", std::string(data.begin(), data.end()));
    const test::ShellResult r = test::RunShell("7z a -m0=PPMd:o=" + std::to_string(order) +
                                                   ":mem=" + mem + " -mhc=off t.7z in",
                                               dir.Path());
    if (r.status != 0) {
        ADD_FAILURE() << r.out << r.err;
        return std::nullopt;
    }
    const std::string arc = test::ReadFileBytes(dir / "t.7z");
    if (arc.size() < 32) return std::nullopt;
    const std::uint64_t nextHeaderOffset = Le(arc, 12, 8);
    if (32 + nextHeaderOffset > arc.size()) return std::nullopt;
    // The coder record: flags 0x23 (3-byte id, properties follow), id 03 04 01, 5 bytes.
    const std::string coder("\x23\x03\x04\x01\x05", 5);
    const std::size_t at = arc.find(coder, 32 + nextHeaderOffset);
    if (at == std::string::npos || at + 10 > arc.size()) return std::nullopt;
    Packed p;
    p.props.order = static_cast<std::uint8_t>(arc[at + 5]);
    p.props.memorySize = static_cast<std::uint32_t>(Le(arc, at + 6, 4));
    p.stream.assign(arc.begin() + 32,
                    arc.begin() + 32 + static_cast<std::ptrdiff_t>(nextHeaderOffset));
    return p;
}

struct Decoded {
    CodecStatus startStatus = CodecStatus::kOk;
    CodecResult result;
    Bytes out;
};

// Decodes in reads of varying sizes from a source that hands over chunk bytes at a time.
Decoded Decode(const Bytes& in, Ppmd7Props props, std::optional<std::uint64_t> outSize,
               std::size_t chunk = 4096, std::uint64_t limit = 1ull << 32) {
    Decoded d;
    Ppmd7Decoder dec;
    d.startStatus = dec.Start(props, test::ChunkSource(in, chunk), outSize, limit);
    std::uint8_t buf[7000];
    for (std::size_t want = 1;; want = want * 3 % 6997 + 1) {
        const std::size_t n = dec.Read(buf, want);
        d.out.insert(d.out.end(), buf, buf + n);
        if (n < want) break;
    }
    d.result = dec.Result();
    return d;
}

Bytes Encode(const Bytes& data, Ppmd7Props props) {
    Bytes out;
    Ppmd7Encoder enc;
    EXPECT_EQ(enc.Start(props,
                        [&](const std::uint8_t* p, std::size_t n) {
                            out.insert(out.end(), p, p + n);
                            return true;
                        }),
              CodecStatus::kOk);
    // uneven pieces
    for (std::size_t pos = 0, piece = 1; pos < data.size(); piece = piece * 7 % 40000 + 1) {
        const std::size_t n = std::min(piece, data.size() - pos);
        EXPECT_TRUE(enc.Write(data.data() + pos, n));
        pos += n;
    }
    EXPECT_TRUE(enc.Finish());
    EXPECT_EQ(enc.Result().status, CodecStatus::kOk);
    EXPECT_EQ(enc.Result().outputProduced, out.size());
    return out;
}

Bytes FileBytes(const std::string& path) {
    const std::string s = test::ReadFileBytes(path);
    return Bytes(s.begin(), s.end());
}

struct PeerCase {
    const char* name;
    Bytes (*data)();
    unsigned order;
    const char* mem;
};

Bytes TextData() {
    return test::Text(400000, 1);
}
Bytes ExecutableData() {
    return FileBytes("/usr/bin/ls");
}
Bytes Zeros() {
    return Bytes(300000, 0);
}
Bytes RandomData() {
    return test::RandomBytes(120000, 5);
}
Bytes Mixed() {
    return test::Concat({test::Text(200000, 2), test::Binary(150000, 3),
                         test::RandomBytes(40000, 4), test::Runs(100000, 5),
                         FileBytes("/usr/bin/ls")});
}

const PeerCase kPeerCases[] = {
    {"text", TextData, 6, "16m"},
    {"executable", ExecutableData, 6, "16m"},
    {"zeros", Zeros, 2, "16m"},
    {"random", RandomData, 6, "16m"},
    {"order 2", Mixed, 2, "16m"},
    {"order 16", Mixed, 16, "16m"},
    {"order 32", Mixed, 32, "16m"},
    // the model fills its memory and starts again, many times
    {"restarts, order 6", Mixed, 6, "64k"},
    {"restarts, order 32", Mixed, 32, "256k"},
    {"restarts, text", TextData, 8, "128k"},
};

TEST(Ppmd7, DecodesAndEncodesAsThePeerToolDoes) {
    if (!test::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
    for (const PeerCase& c : kPeerCases) {
        SCOPED_TRACE(c.name);
        const Bytes data = c.data();
        ASSERT_FALSE(data.empty());
        const std::optional<Packed> packed = PackWithPeer(data, c.order, c.mem);
        ASSERT_TRUE(packed);
        ASSERT_EQ(packed->props.order, c.order);

        const Decoded d = Decode(packed->stream, packed->props, data.size());
        EXPECT_EQ(d.result.status, CodecStatus::kOk) << d.result.message;
        EXPECT_EQ(d.result.inputConsumed, packed->stream.size());
        EXPECT_EQ(d.result.outputProduced, data.size());
        EXPECT_TRUE(d.out == data);

        const Bytes ours = Encode(data, packed->props);
        EXPECT_EQ(ours.size(), packed->stream.size());
        EXPECT_TRUE(ours == packed->stream);
    }
}

// The peer writes orders up to 32; the format allows 64.
TEST(Ppmd7, RoundTripsTheOrdersAbove32) {
    const Bytes data = Mixed();
    for (const Ppmd7Props props :
         {Ppmd7Props{33, 16u << 20}, Ppmd7Props{64, 16u << 20}, Ppmd7Props{64, 200u << 10}}) {
        SCOPED_TRACE(props.order);
        const Bytes packed = Encode(data, props);
        EXPECT_LT(packed.size(), data.size());
        const Decoded d = Decode(packed, props, data.size(), 777);
        EXPECT_EQ(d.result.status, CodecStatus::kOk) << d.result.message;
        EXPECT_EQ(d.result.inputConsumed, packed.size());
        EXPECT_TRUE(d.out == data);
    }
}

TEST(Ppmd7, EndMarkEndsAStreamOfUnknownSize) {
    const Bytes data = test::Concat({test::Text(50000, 7), test::RandomBytes(3000, 8)});
    const Ppmd7Props props{6, 1u << 20};
    Bytes packed;
    Ppmd7Encoder enc;
    ASSERT_EQ(enc.Start(props,
                        [&](const std::uint8_t* p, std::size_t n) {
                            packed.insert(packed.end(), p, p + n);
                            return true;
                        }),
              CodecStatus::kOk);
    ASSERT_TRUE(enc.Write(data.data(), data.size()));
    ASSERT_TRUE(enc.FinishWithEndMark());
    const std::size_t streamSize = packed.size();
    packed.insert(packed.end(), 100, 0x5A); // what follows the stream is not taken

    Decoded d = Decode(packed, props, std::nullopt);
    EXPECT_EQ(d.result.status, CodecStatus::kOk) << d.result.message;
    EXPECT_EQ(d.result.inputConsumed, streamSize);
    EXPECT_TRUE(d.out == data);

    // a size past the end mark
    d = Decode(packed, props, data.size() + 1);
    EXPECT_EQ(d.result.status, CodecStatus::kDataError);
    EXPECT_TRUE(d.out == data);
}

TEST(Ppmd7, RefusesPropertiesAndMemoryOutsideTheLimits) {
    const Bytes stream(16, 0);
    struct Case {
        Ppmd7Props props;
        std::uint64_t limit;
        CodecStatus status;
    };
    const Case cases[] = {
        {{1, 1u << 20}, 1u << 30, CodecStatus::kDataError},
        {{65, 1u << 20}, 1u << 30, CodecStatus::kDataError},
        {{6, 2047}, 1u << 30, CodecStatus::kDataError},
        {{6, 0xFFFFFFFFu}, 1ull << 33, CodecStatus::kDataError},
        // 4 GiB less 36 bytes: refused before anything is allocated
        {{6, 0xFFFFFFFFu - 36}, 64u << 20, CodecStatus::kUnsupported},
        {{6, (1u << 20) + 1}, 1u << 20, CodecStatus::kUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.props.order << " " << c.props.memorySize);
        const Decoded d = Decode(stream, c.props, 10, 4096, c.limit);
        EXPECT_EQ(d.startStatus, c.status);
        EXPECT_EQ(d.result.status, c.status);
        EXPECT_TRUE(d.out.empty());
    }
    const Decoded atLimit = Decode(stream, {6, 1u << 20}, 0, 4096, 1u << 20);
    EXPECT_EQ(atLimit.startStatus, CodecStatus::kOk);
}

TEST(Ppmd7, BadStreamsEndWithAStatus) {
    const Bytes data = test::Concat(
        {test::Text(150000, 12), test::Binary(60000, 13), test::RandomBytes(10000, 14)});
    const Ppmd7Props props{8, 256u << 10};
    const Bytes packed = Encode(data, props);

    // cut short anywhere: the output is a prefix of the data
    for (const std::size_t keep :
         {std::size_t{0}, std::size_t{3}, packed.size() / 3, packed.size() - 1}) {
        SCOPED_TRACE(keep);
        const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(keep));
        const Decoded d = Decode(cut, props, data.size(), 1000);
        EXPECT_EQ(d.result.status, CodecStatus::kUnexpectedEnd);
        EXPECT_EQ(d.result.inputConsumed, keep);
        EXPECT_LT(d.out.size(), data.size());
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin()));
    }

    Bytes badStart = packed;
    badStart[0] = 1;
    EXPECT_EQ(Decode(badStart, props, data.size()).result.status, CodecStatus::kDataError);

    // damage in the middle: never the data back with success (and under the sanitizers, no
    // access outside the buffers)
    for (std::size_t at = 5; at < packed.size() * 9 / 10; at += packed.size() / 13) {
        SCOPED_TRACE(at);
        Bytes bad = packed;
        bad[at] ^= 0x41;
        const Decoded d = Decode(bad, props, data.size());
        EXPECT_FALSE(d.result.status == CodecStatus::kOk && d.out == data);
        EXPECT_LE(d.out.size(), data.size());
        if (d.result.status == CodecStatus::kOk) {
            EXPECT_EQ(d.out.size(), data.size());
        }
    }
    // random bytes after a zero byte, without a size: ends at an end mark, bad data or the end
    Bytes noise = test::RandomBytes(5000, 9);
    noise[0] = 0;
    const Decoded d = Decode(noise, {64, 4096}, std::nullopt);
    EXPECT_NE(d.result.status, CodecStatus::kReadError);
    EXPECT_LE(d.result.inputConsumed, noise.size());
}

TEST(Ppmd7, ReadErrorsRefusalAndCancelAreReported) {
    const Bytes data = test::Text(100000, 11);
    const Ppmd7Props props{6, 1u << 20};
    const Bytes packed = Encode(data, props);

    {
        Ppmd7Decoder dec;
        std::size_t calls = 0;
        ASSERT_EQ(dec.Start(
                      props,
                      [&](std::uint8_t* buf, std::size_t cap) -> std::int64_t {
                          if (calls++ == 2) return -1;
                          const std::size_t n = std::min<std::size_t>(cap, 500);
                          std::copy_n(packed.data() + (calls - 1) * 500, n, buf);
                          return static_cast<std::int64_t>(n);
                      },
                      data.size(), 1u << 30),
                  CodecStatus::kOk);
        Bytes out(data.size());
        EXPECT_LT(dec.Read(out.data(), out.size()), out.size());
        EXPECT_EQ(dec.Result().status, CodecStatus::kReadError);
    }
    {
        bool cancel = false;
        Ppmd7Decoder dec;
        ASSERT_EQ(dec.Start(props, test::ChunkSource(packed, 4096), data.size(), 1u << 30, &cancel),
                  CodecStatus::kOk);
        Bytes out(1000);
        EXPECT_EQ(dec.Read(out.data(), out.size()), out.size());
        cancel = true;
        EXPECT_EQ(dec.Read(out.data(), out.size()), 0u);
        EXPECT_EQ(dec.Result().status, CodecStatus::kCancelled);
    }
    {
        Ppmd7Encoder enc;
        std::size_t taken = 0;
        ASSERT_EQ(enc.Start(props,
                            [&](const std::uint8_t*, std::size_t n) {
                                taken += n;
                                return taken < 5000;
                            }),
                  CodecStatus::kOk);
        bool ok = true;
        for (std::size_t pos = 0; ok && pos < data.size(); pos += 1000)
            ok = enc.Write(data.data() + pos, 1000);
        if (ok) ok = enc.Finish();
        EXPECT_FALSE(ok);
        EXPECT_EQ(enc.Result().status, CodecStatus::kWriteError);
        EXPECT_FALSE(enc.Write(data.data(), 1));
    }
}

// A decoder and an encoder serve one stream after another.
TEST(Ppmd7, StartsAgainWithOtherProperties) {
    Ppmd7Encoder enc;
    Ppmd7Decoder dec;
    for (const Ppmd7Props props :
         {Ppmd7Props{6, 1u << 20}, Ppmd7Props{3, 64u << 10}, Ppmd7Props{6, 1u << 20}}) {
        const Bytes data = test::Binary(80000, props.order);
        Bytes packed;
        ASSERT_EQ(enc.Start(props,
                            [&](const std::uint8_t* p, std::size_t n) {
                                packed.insert(packed.end(), p, p + n);
                                return true;
                            }),
                  CodecStatus::kOk);
        ASSERT_TRUE(enc.Write(data.data(), data.size()));
        ASSERT_TRUE(enc.Finish());
        EXPECT_TRUE(packed == Encode(data, props));
        ASSERT_EQ(dec.Start(props, test::ChunkSource(packed, 3000), data.size(), 1u << 30),
                  CodecStatus::kOk);
        Bytes out(data.size() + 10);
        EXPECT_EQ(dec.Read(out.data(), out.size()), data.size());
        out.resize(data.size());
        EXPECT_TRUE(out == data);
        EXPECT_EQ(dec.Result().status, CodecStatus::kOk);
    }
}

} // namespace
} // namespace orvex::codecs
