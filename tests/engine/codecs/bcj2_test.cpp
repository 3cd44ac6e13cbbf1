#include "engine/codecs/bcj2/bcj2.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plain_7z_folder.h"
#include "support/chunk_source.h"
#include "support/scratch_dir.h"
#include "support/shell_run.h"

namespace orvex::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Streams {
    Bytes main, call, jump, rc;
};

struct Decoded {
    CodecResult result;
    Bytes out;
};

Decoded Decode(const Streams& st, std::optional<std::uint64_t> outSize, std::size_t chunk,
               std::size_t readSize, const bool* cancel = nullptr) {
    Decoded d;
    Bcj2Decoder dec;
    dec.Start(test::ChunkSource(st.main, chunk), test::ChunkSource(st.call, chunk),
              test::ChunkSource(st.jump, chunk), test::ChunkSource(st.rc, chunk), outSize, cancel);
    Bytes buf(readSize);
    for (;;) {
        const std::size_t n = dec.Read(buf.data(), buf.size());
        d.out.insert(d.out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < buf.size()) break;
    }
    d.result = dec.Result();
    return d;
}

// The four streams of a BCJ2 coder written by a peer tool with nothing after it, so that they
// are stored as they are; the folder's header names which packed stream is which input.
struct PeerStreams {
    Streams streams;
    std::uint64_t size = 0;
};

std::optional<PeerStreams> MakeWithPeer(const std::string& tool, const test::ScratchDir& dir,
                                        const std::string& file, const std::string& name) {
    const auto r =
        test::RunShell(tool + " a -mhc=off -mf=off -m0=BCJ2 " + name + " " + file, dir.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    const auto folder = test::ReadPlain7zFolder(test::ReadFileBytes(dir / name));
    if (!folder || folder->coders.size() != 1 || folder->packed.size() != 4 ||
        folder->coders[0].id != Bytes{0x03, 0x03, 0x01, 0x1B})
        return std::nullopt;
    std::array<Bytes, 4> byInput;
    for (std::size_t i = 0; i < 4; ++i) {
        if (folder->packedInputs[i] >= 4) return std::nullopt;
        byInput[folder->packedInputs[i]] = folder->packed[i];
    }
    PeerStreams p;
    p.streams = {byInput[0], byInput[1], byInput[2], byInput[3]};
    p.size = folder->unpackSizes[0];
    return p;
}

TEST(Bcj2, RestoresExecutablesThePeerToolsConvert) {
    if (!test::HaveTool("7z") || !test::HaveTool("7zz")) GTEST_SKIP() << "7z or 7zz missing";
    test::ScratchDir dir;
    int n = 0;
    for (const char* exe : {"/usr/bin/ls", "/usr/bin/cmake"}) {
        const std::string content = test::ReadFileBytes(exe);
        if (content.empty()) continue;
        dir.Write("prog.bin", content);
        for (const char* tool : {"7z", "7zz"}) {
            SCOPED_TRACE(std::string(tool) + " " + exe);
            const auto peer =
                MakeWithPeer(tool, dir, "prog.bin", "b" + std::to_string(n++) + ".7z");
            ASSERT_TRUE(peer);
            ASSERT_EQ(peer->size, content.size());
            // Calls and jumps were taken out: the side streams hold addresses.
            EXPECT_GT(peer->streams.call.size(), 1000u);
            EXPECT_EQ(peer->streams.call.size() % 4, 0u);
            EXPECT_EQ(peer->streams.jump.size() % 4, 0u);
            for (const auto& [chunk, readSize] :
                 {std::pair<std::size_t, std::size_t>{1 << 16, 1 << 16}, {3, 5}, {1, 1 << 20}}) {
                for (const auto outSize : {std::optional<std::uint64_t>(peer->size),
                                           std::optional<std::uint64_t>(std::nullopt)}) {
                    const Decoded d = Decode(peer->streams, outSize, chunk, readSize);
                    EXPECT_EQ(d.result.status, CodecStatus::kOk) << d.result.message;
                    EXPECT_EQ(d.result.outputProduced, content.size());
                    EXPECT_TRUE(std::string(d.out.begin(), d.out.end()) == content);
                }
            }
            // Every byte of the four streams is used.
            const Decoded d = Decode(peer->streams, peer->size, 1 << 16, 1 << 16);
            const Streams& s = peer->streams;
            EXPECT_EQ(d.result.inputConsumed,
                      s.main.size() + s.call.size() + s.jump.size() + s.rc.size());
        }
    }
}

TEST(Bcj2, CutOrDamagedStreamsEndWithAStatus) {
    if (!test::HaveTool("7z")) GTEST_SKIP() << "7z missing";
    test::ScratchDir dir;
    const std::string content = test::ReadFileBytes("/usr/bin/ls");
    dir.Write("prog.bin", content);
    const auto peer = MakeWithPeer("7z", dir, "prog.bin", "b.7z");
    ASSERT_TRUE(peer);
    const Streams& whole = peer->streams;

    // Each stream cut in half, the size known: the output stops short with "data cut short".
    for (int which = 0; which < 4; ++which) {
        SCOPED_TRACE(which);
        Streams cut = whole;
        Bytes& s = which == 0 ? cut.main : which == 1 ? cut.call : which == 2 ? cut.jump : cut.rc;
        s.resize(which == 3 ? 3 : s.size() / 2);
        const Decoded d = Decode(cut, peer->size, 4096, 4096);
        EXPECT_EQ(d.result.status, CodecStatus::kUnexpectedEnd) << d.result.message;
        EXPECT_LT(d.out.size(), content.size());
    }
    // Damaged flags: whatever comes out is bounded and the run ends.
    for (std::size_t at : {std::size_t{1}, std::size_t{6}, whole.rc.size() / 2}) {
        Streams bad = whole;
        bad.rc[at] ^= 0xFF;
        const Decoded d = Decode(bad, peer->size, 4096, 4096);
        EXPECT_LE(d.out.size(), content.size());
        EXPECT_TRUE(d.result.status != CodecStatus::kOk ||
                    std::string(d.out.begin(), d.out.end()) != content);
    }
    // A size past the data: cut short, not a success.
    const Decoded longer = Decode(whole, peer->size + 10, 4096, 4096);
    EXPECT_EQ(longer.result.status, CodecStatus::kUnexpectedEnd);
    // A smaller size stops there.
    const Decoded shorter = Decode(whole, 1000, 4096, 4096);
    EXPECT_EQ(shorter.result.status, CodecStatus::kOk);
    EXPECT_TRUE(std::string(shorter.out.begin(), shorter.out.end()) == content.substr(0, 1000));

    bool cancel = true;
    const Decoded cancelled = Decode(whole, peer->size, 4096, 4096, &cancel);
    EXPECT_EQ(cancelled.result.status, CodecStatus::kCancelled);
    EXPECT_TRUE(cancelled.out.empty());

    Bcj2Decoder dec;
    auto failing = [](std::uint8_t*, std::size_t) -> std::int64_t { return -1; };
    dec.Start(test::ChunkSource(whole.main, 100), failing, failing,
              test::ChunkSource(whole.rc, 100), peer->size);
    Bytes buf(content.size());
    EXPECT_LT(dec.Read(buf.data(), buf.size()), buf.size());
    EXPECT_EQ(dec.Result().status, CodecStatus::kReadError);
}

// Hand-made streams where every flag is known: the flag coder's bytes for a run of "converted"
// bits and for "not converted" bits, made with a small range encoder of the same model.
class FlagEncoder {
public:
    void Encode(std::uint16_t& prob, bool bit) {
        const std::uint32_t bound = (range_ >> 11) * prob;
        if (!bit) {
            range_ = bound;
            prob = static_cast<std::uint16_t>(prob + ((2048 - prob) >> 5));
        } else {
            low_ += bound;
            range_ -= bound;
            prob = static_cast<std::uint16_t>(prob - (prob >> 5));
        }
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            ShiftLow();
        }
    }
    Bytes Finish() {
        for (int i = 0; i < 5; ++i)
            ShiftLow();
        return out_;
    }

private:
    void ShiftLow() {
        if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            const auto carry = static_cast<std::uint8_t>(low_ >> 32);
            std::uint8_t temp = cache_;
            do {
                out_.push_back(static_cast<std::uint8_t>(temp + carry));
                temp = 0xFF;
            } while (--cacheSize_ != 0);
            cache_ = static_cast<std::uint8_t>(low_ >> 24);
        }
        ++cacheSize_;
        low_ = (low_ & 0x00FFFFFFu) << 8;
    }
    std::uint64_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFFu;
    std::uint8_t cache_ = 0;
    std::uint64_t cacheSize_ = 1;
    Bytes out_;
};

TEST(Bcj2, HandMadeStreamsRestoreCallsJumpsAndConditionalJumps) {
    // Code: a call at 0 to 0x100, a jump at 5 left as it is, a 0F 85 at 10 to 0x08,
    // and an E8 whose flag says "not converted" followed by data.
    std::array<std::uint16_t, 258> probs;
    probs.fill(1024);
    FlagEncoder fe;
    Streams s;
    // E8 (prev 0): converted, target 0x100 -> relative 0x100 - 5 = 0xFB.
    s.main.push_back(0xE8);
    fe.Encode(probs[0], true);
    s.call = {0x00, 0x00, 0x01, 0x00};
    // E9 (prev 0x00 after the address): not converted, then its 4 bytes as they are.
    s.main.insert(s.main.end(), {0xE9, 0x11, 0x22, 0x33, 0x44});
    fe.Encode(probs[256], false);
    // 0F 85: converted, target 0x08 -> relative 0x08 - 16 = -8 (the address ends at 16).
    s.main.insert(s.main.end(), {0x0F, 0x85});
    fe.Encode(probs[257], true);
    s.jump = {0x00, 0x00, 0x00, 0x08};
    // E8 (prev 0xFF, the relative's high byte): not converted.
    s.main.insert(s.main.end(), {0xE8, 0x01, 0x02});
    fe.Encode(probs[0xFF], false);
    s.rc = fe.Finish();

    const Bytes expected = {0xE8, 0xFB, 0x00, 0x00, 0x00, 0xE9, 0x11, 0x22, 0x33, 0x44,
                            0x0F, 0x85, 0xF8, 0xFF, 0xFF, 0xFF, 0xE8, 0x01, 0x02};
    for (std::size_t readSize : {1u, 3u, 100u}) {
        const Decoded d = Decode(s, expected.size(), 1, readSize);
        EXPECT_EQ(d.result.status, CodecStatus::kOk) << d.result.message;
        EXPECT_EQ(d.out, expected);
    }
    // A size that ends right after an opcode: its flag is not read.
    const Decoded cut = Decode(s, 1, 1, 16);
    EXPECT_EQ(cut.result.status, CodecStatus::kOk);
    EXPECT_EQ(cut.out, Bytes{0xE8});
    // A size inside a restored address stops inside it.
    const Decoded mid = Decode(s, 3, 1, 16);
    EXPECT_EQ(mid.result.status, CodecStatus::kOk);
    EXPECT_EQ(mid.out, (Bytes{0xE8, 0xFB, 0x00}));
}

} // namespace
} // namespace orvex::codecs
