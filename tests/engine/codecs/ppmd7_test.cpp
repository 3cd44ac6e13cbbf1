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

} // namespace
} // namespace orvex::codecs
