#include "engine/codecs/lzma/lzma.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plain_7z_folder.h"
#include "support/chunk_source.h"
#include "support/sample_data.h"
#include "support/scratch_dir.h"
#include "support/shell_run.h"

namespace orvex::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::ChunkSource;

struct Decoded {
    CodecStatus start = CodecStatus::kOk;
    CodecResult result;
    Bytes out;
};

// Decodes in through our decoder, the source handing out chunk bytes per read and the output
// taken in pieces of readSize.
Decoded Decode(LzmaFilter filter, const Bytes& props, const Bytes& in,
               std::optional<std::uint64_t> outSize, std::size_t chunk = 1 << 16,
               std::size_t readSize = 1 << 16, std::uint64_t memoryLimit = kLzmaDefaultMemoryLimit,
               const bool* cancel = nullptr) {
    Decoded d;
    LzmaRawDecoder dec;
    d.start = dec.Start(filter, props, ChunkSource(in, chunk), outSize, memoryLimit, cancel);
    if (d.start == CodecStatus::kOk) {
        Bytes buf(readSize);
        for (;;) {
            const std::size_t n = dec.Read(buf.data(), buf.size());
            d.out.insert(d.out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
            if (n < buf.size()) break;
        }
    }
    d.result = dec.Result();
    return d;
}

struct Encoded {
    Bytes packed;
    Bytes props;
};

Encoded Encode(LzmaFilter filter, const Bytes& data, int level, std::uint32_t dict = 0,
               bool endMarker = true) {
    Encoded e;
    LzmaRawEncoder enc;
    EXPECT_EQ(enc.Start(filter, level, dict,
                        [&](const std::uint8_t* p, std::size_t n) {
                            e.packed.insert(e.packed.end(), p, p + n);
                            return true;
                        }),
              CodecStatus::kOk);
    // In uneven pieces, as a writer reading files hands them over (empty files included).
    EXPECT_TRUE(enc.Write(data.data(), 0));
    EXPECT_TRUE(enc.Write(data.data(), 0));
    for (std::size_t pos = 0; pos < data.size();) {
        const std::size_t n = std::min<std::size_t>(data.size() - pos, 70001);
        EXPECT_TRUE(enc.Write(data.data() + pos, n));
        pos += n;
    }
    EXPECT_TRUE(enc.Finish(endMarker));
    EXPECT_EQ(enc.Result().outputProduced, e.packed.size());
    EXPECT_EQ(enc.Result().inputConsumed, data.size());
    e.props = enc.Props();
    return e;
}

const Bytes& Data() {
    static const Bytes data = test::Concat({test::Text(200000, 1), test::Binary(120000, 2),
                                            test::RandomBytes(20000, 3), test::Runs(60000, 4)});
    return data;
}

TEST(Lzma, RoundTripsThroughOurEncoderWhateverTheSourceAndReadSizes) {
    struct Case {
        LzmaFilter filter;
        int level;
        std::uint32_t dict;
        std::size_t chunk;
        std::size_t readSize;
        bool sizeKnown;
    };
    const Case cases[] = {
        {LzmaFilter::kLzma2, 6, 0, 1 << 16, 1 << 16, true},
        {LzmaFilter::kLzma2, 0, 0, 1, 4093, false},
        {LzmaFilter::kLzma2, 9, 1 << 20, 777, 1, true},
        {LzmaFilter::kLzma, 5, 0, 1 << 16, 100000, true},
        {LzmaFilter::kLzma, 1, 65536, 3, 65536, false}, // needs the end marker our encoder writes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.filter) * 100 + c.level);
        const Encoded e = Encode(c.filter, Data(), c.level, c.dict);
        ASSERT_EQ(e.props.size(), c.filter == LzmaFilter::kLzma ? 5u : 1u);
        EXPECT_LT(e.packed.size(), Data().size() * 3 / 4);
        const auto outSize =
            c.sizeKnown ? std::optional<std::uint64_t>(Data().size()) : std::nullopt;
        const Decoded d = Decode(c.filter, e.props, e.packed, outSize, c.chunk, c.readSize);
        EXPECT_EQ(d.result.status, CodecStatus::kOk) << d.result.message;
        EXPECT_TRUE(d.out == Data());
        EXPECT_EQ(d.result.outputProduced, Data().size());
        EXPECT_LE(d.result.inputConsumed, e.packed.size());
        if (!c.sizeKnown) {
            EXPECT_EQ(d.result.inputConsumed, e.packed.size());
        }
    }
    // The property bytes name the dictionary used: 1 MiB is LZMA2 code 16, and LZMA's
    // lc=3 lp=0 pb=2 byte is 0x5D.
    EXPECT_EQ(Encode(LzmaFilter::kLzma2, Data(), 6, 1 << 20).props, Bytes{16});
    const Bytes lzmaProps = Encode(LzmaFilter::kLzma, Data(), 6, 1 << 20).props;
    EXPECT_EQ(lzmaProps, (Bytes{0x5D, 0x00, 0x00, 0x10, 0x00}));
}

TEST(Lzma, EmptyDataAndBytesAfterTheStream) {
    for (LzmaFilter f : {LzmaFilter::kLzma, LzmaFilter::kLzma2}) {
        const Encoded empty = Encode(f, {}, 6);
        Decoded d = Decode(f, empty.props, empty.packed, 0);
        EXPECT_EQ(d.result.status, CodecStatus::kOk);
        EXPECT_TRUE(d.out.empty());
        d = Decode(f, empty.props, empty.packed, std::nullopt);
        EXPECT_EQ(d.result.status, CodecStatus::kOk) << d.result.message;
        EXPECT_TRUE(d.out.empty());

        // A container's packed stream may be followed by anything.
        Encoded e = Encode(f, Data(), 3);
        const std::size_t streamSize = e.packed.size();
        e.packed.insert(e.packed.end(), 5000, 0xA5);
        d = Decode(f, e.props, e.packed, Data().size(), 4096);
        EXPECT_EQ(d.result.status, CodecStatus::kOk) << d.result.message;
        EXPECT_TRUE(d.out == Data());
        EXPECT_LE(d.result.inputConsumed, streamSize);
    }
}

TEST(Lzma, JoinedLzma2StreamsDecodeAsOne) {
    // Parts compressed apart (as parallel workers do), all but the last without the end byte.
    const Bytes& data = Data();
    const std::size_t cuts[] = {0, 150000, 151000, data.size()};
    Bytes joined, expected;
    Bytes props;
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        const Bytes part(data.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                         data.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1]));
        const bool last = i + 2 == std::size(cuts);
        const Encoded whole = Encode(LzmaFilter::kLzma2, part, 6, 1 << 20, true);
        const Encoded e = Encode(LzmaFilter::kLzma2, part, 6, 1 << 20, last);
        // Without the end byte the stream is the whole stream less its last byte, 0.
        ASSERT_EQ(whole.packed.back(), 0);
        if (!last) {
            EXPECT_TRUE(Bytes(whole.packed.begin(), whole.packed.end() - 1) == e.packed);
        }
        joined.insert(joined.end(), e.packed.begin(), e.packed.end());
        props = e.props;
    }
    for (const auto outSize :
         {std::optional<std::uint64_t>(data.size()), std::optional<std::uint64_t>(std::nullopt)}) {
        const Decoded d = Decode(LzmaFilter::kLzma2, props, joined, outSize, 5000);
        EXPECT_EQ(d.result.status, CodecStatus::kOk) << d.result.message;
        EXPECT_TRUE(d.out == data);
    }
    // An LZMA stream ends with its marker and cannot be joined.
    LzmaRawEncoder enc;
    ASSERT_EQ(
        enc.Start(LzmaFilter::kLzma, 1, 0, [](const std::uint8_t*, std::size_t) { return true; }),
        CodecStatus::kOk);
    EXPECT_FALSE(enc.Finish(false));
    EXPECT_EQ(enc.Result().status, CodecStatus::kUnsupported);
}

// liblzma's encoder runs each filter in front of LZMA2; our LZMA2 decoder gives back the
// filtered bytes and our single-filter decoder must restore the original from them.
TEST(Lzma, BranchConvertersAndDeltaUndoLiblzmasFilters) {
    const std::string exe = test::ReadFileBytes("/usr/bin/ls");
    ASSERT_GT(exe.size(), 50000u);
    const Bytes code = test::Concat({Bytes(exe.begin(), exe.end()), test::Binary(70000, 9)});
    struct Case {
        LzmaFilter filter;
        lzma_vli id;
        Bytes props;
    };
    const Case cases[] = {
        {LzmaFilter::kBcjX86, LZMA_FILTER_X86, {}},
        {LzmaFilter::kBcjX86, LZMA_FILTER_X86, {0x00, 0x10, 0x00, 0x00}}, // start offset 4096
        {LzmaFilter::kBcjPowerPc, LZMA_FILTER_POWERPC, {}},
        {LzmaFilter::kBcjIa64, LZMA_FILTER_IA64, {}},
        {LzmaFilter::kBcjArm, LZMA_FILTER_ARM, {}},
        {LzmaFilter::kBcjArmThumb, LZMA_FILTER_ARMTHUMB, {}},
        {LzmaFilter::kBcjSparc, LZMA_FILTER_SPARC, {}},
        {LzmaFilter::kBcjArm64, LZMA_FILTER_ARM64, {}},
        {LzmaFilter::kDelta, LZMA_FILTER_DELTA, {3}}, // distance 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.filter));
        lzma_options_bcj bcj{};
        lzma_options_delta delta{};
        lzma_options_lzma lz{};
        lzma_lzma_preset(&lz, 1);
        std::array<lzma_filter, 3> chain{};
        chain[0].id = c.id;
        if (c.filter == LzmaFilter::kDelta) {
            delta.type = LZMA_DELTA_TYPE_BYTE;
            delta.dist = c.props[0] + 1u;
            chain[0].options = &delta;
        } else if (!c.props.empty()) {
            bcj.start_offset = 4096;
            chain[0].options = &bcj;
        }
        chain[1] = {LZMA_FILTER_LZMA2, &lz};
        chain[2].id = LZMA_VLI_UNKNOWN;
        Bytes packed(code.size() + code.size() / 2 + 4096);
        std::size_t packedSize = 0;
        ASSERT_EQ(lzma_raw_buffer_encode(chain.data(), nullptr, code.data(), code.size(),
                                         packed.data(), &packedSize, packed.size()),
                  LZMA_OK);
        packed.resize(packedSize);

        const Decoded filtered = Decode(LzmaFilter::kLzma2, {20}, packed, code.size());
        ASSERT_EQ(filtered.result.status, CodecStatus::kOk) << filtered.result.message;
        ASSERT_EQ(filtered.out.size(), code.size());
        EXPECT_FALSE(filtered.out == code); // the filter changed something

        for (const auto outSize : {std::optional<std::uint64_t>(code.size()),
                                   std::optional<std::uint64_t>(std::nullopt)}) {
            const Decoded d = Decode(c.filter, c.props, filtered.out, outSize, 1000, 4097);
            EXPECT_EQ(d.result.status, CodecStatus::kOk) << d.result.message;
            EXPECT_TRUE(d.out == code);
            EXPECT_EQ(d.result.inputConsumed, code.size());
        }
    }
}

TEST(Lzma, DecodesWhatThePeerToolsWrite) {
    if (!test::HaveTool("7z") || !test::HaveTool("7zz")) GTEST_SKIP() << "7z or 7zz missing";
    test::ScratchDir dir;
    const Bytes text = test::Text(300000, 7);
    dir.Write("text.txt", std::string(text.begin(), text.end()));
    const std::string exe = test::ReadFileBytes("/usr/bin/ls");
    dir.Write("ls.bin", exe);
    struct Case {
        const char* tool;
        const char* methods;
        const char* file;
        std::vector<LzmaFilter> chain; // decoding order, the packed stream's coder first
    };
    const Case cases[] = {
        {"7z", "-m0=LZMA", "text.txt", {LzmaFilter::kLzma}},
        {"7zz", "-m0=LZMA:eos", "text.txt", {LzmaFilter::kLzma}},
        {"7z", "-m0=LZMA:d=64k:lc=1:lp=2:pb=0", "ls.bin", {LzmaFilter::kLzma}},
        {"7zz", "-m0=LZMA2:d=1m", "text.txt", {LzmaFilter::kLzma2}},
        {"7z", "-m0=Delta:2 -m1=Copy", "ls.bin", {LzmaFilter::kDelta}},
        {"7zz", "-m0=BCJ -m1=Copy", "ls.bin", {LzmaFilter::kBcjX86}},
        {"7z", "-m0=ARM64 -m1=Copy", "ls.bin", {LzmaFilter::kBcjArm64}},
        {"7z", "-m0=SPARC -m1=Copy", "ls.bin", {LzmaFilter::kBcjSparc}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.methods);
        const std::string name = "a" + std::to_string(n++) + ".7z";
        const auto r = test::RunShell(std::string(c.tool) + " a -mhc=off -mf=off " + c.methods +
                                          " " + name + " " + c.file,
                                      dir.Path());
        ASSERT_EQ(r.status, 0) << r.err;
        const auto folder = test::ReadPlain7zFolder(test::ReadFileBytes(dir / name));
        ASSERT_TRUE(folder);
        ASSERT_EQ(folder->packed.size(), 1u);
        // The coder of the packed stream is listed last; a Copy coder (id 00) passes it on.
        Bytes stream = folder->packed[0];
        const std::string expected = test::ReadFileBytes(dir / c.file);
        std::size_t coder = folder->coders.size();
        for (LzmaFilter f : c.chain) {
            --coder;
            if (folder->coders[coder].id == Bytes{0x00}) --coder;
            const Decoded d = Decode(f, folder->coders[coder].props, stream,
                                     folder->unpackSizes[coder], 3000, 5000);
            EXPECT_EQ(d.result.status, CodecStatus::kOk) << d.result.message;
            stream = d.out;
        }
        EXPECT_TRUE(std::string(stream.begin(), stream.end()) == expected);
    }
}

TEST(Lzma, HugeDictionariesAndMemoryLimits) {
    const Encoded e = Encode(LzmaFilter::kLzma2, test::Text(1000, 3), 6);
    const Encoded e1 = Encode(LzmaFilter::kLzma, test::Text(1000, 3), 6);
    const Bytes huge2 = {40};                                  // LZMA2: 4 GiB - 1
    const Bytes huge1 = {e1.props[0], 0xFF, 0xFF, 0xFF, 0xFF}; // LZMA: 4 GiB - 1
    constexpr std::uint64_t kOneMiB = 1 << 20;
    // The size is known: the dictionary shrinks to it and a 1 MiB limit is enough.
    Decoded d = Decode(LzmaFilter::kLzma2, huge2, e.packed, 1000, 1 << 16, 1 << 16, kOneMiB);
    EXPECT_EQ(d.result.status, CodecStatus::kOk) << d.result.message;
    EXPECT_TRUE(d.out == test::Text(1000, 3));
    d = Decode(LzmaFilter::kLzma, huge1, e1.packed, 1000, 1 << 16, 1 << 16, kOneMiB);
    EXPECT_EQ(d.result.status, CodecStatus::kOk) << d.result.message;
    EXPECT_TRUE(d.out == test::Text(1000, 3));
    // Unknown size: the whole dictionary would be needed, and the limit refuses it.
    for (const auto& [filter, props] :
         {std::pair{LzmaFilter::kLzma2, huge2}, std::pair{LzmaFilter::kLzma, huge1}}) {
        d = Decode(filter, props, e.packed, std::nullopt, 1 << 16, 1 << 16, kOneMiB);
        EXPECT_EQ(d.start, CodecStatus::kUnsupported);
        EXPECT_EQ(d.result.status, CodecStatus::kUnsupported);
        EXPECT_STREQ(d.result.message, "needs more memory than allowed");
        EXPECT_TRUE(d.out.empty());
    }
    // A claimed decoded size of 4 GiB leaves the dictionary at 4 GiB, over the default limit.
    d = Decode(LzmaFilter::kLzma2, huge2, e.packed, std::uint64_t{4} << 30);
    EXPECT_EQ(d.start, CodecStatus::kUnsupported);
}

TEST(Lzma, BadPropertiesAndDamagedStreamsEndWithAStatus) {
    const Encoded e = Encode(LzmaFilter::kLzma2, Data(), 6);
    const Encoded e1 = Encode(LzmaFilter::kLzma, Data(), 6);
    struct BadProps {
        LzmaFilter filter;
        Bytes props;
        CodecStatus status;
    };
    const BadProps bad[] = {
        {LzmaFilter::kLzma2, {}, CodecStatus::kDataError},
        {LzmaFilter::kLzma2, {41}, CodecStatus::kDataError},
        {LzmaFilter::kLzma, {0x5D, 0, 0}, CodecStatus::kDataError},
        {LzmaFilter::kLzma, {225, 0, 0, 1, 0}, CodecStatus::kDataError},
        {LzmaFilter::kLzma, {8, 0, 0, 1, 0}, CodecStatus::kUnsupported}, // lc=8
        {LzmaFilter::kDelta, {}, CodecStatus::kDataError},
        {LzmaFilter::kBcjX86, {1, 2}, CodecStatus::kDataError},
    };
    for (const BadProps& b : bad) {
        const Decoded d = Decode(b.filter, b.props, e.packed, Data().size());
        EXPECT_EQ(d.start, b.status);
        EXPECT_EQ(d.result.status, b.status);
        EXPECT_TRUE(d.out.empty());
    }

    for (const auto& [filter, enc] :
         {std::pair{LzmaFilter::kLzma2, e}, std::pair{LzmaFilter::kLzma, e1}}) {
        SCOPED_TRACE(static_cast<int>(filter));
        // Cut short, with and without the size known.
        const Bytes cut(enc.packed.begin(),
                        enc.packed.begin() + static_cast<std::ptrdiff_t>(enc.packed.size() / 2));
        Decoded d = Decode(filter, enc.props, cut, Data().size(), 999);
        EXPECT_EQ(d.result.status, CodecStatus::kUnexpectedEnd) << d.result.message;
        EXPECT_LT(d.out.size(), Data().size());
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), Data().begin()));
        d = Decode(filter, enc.props, cut, std::nullopt, 999);
        EXPECT_EQ(d.result.status, CodecStatus::kUnexpectedEnd) << d.result.message;

        // Damaged bytes: a status or different output, never a crash or the original.
        for (std::size_t at : {std::size_t{0}, std::size_t{7}, enc.packed.size() / 3}) {
            Bytes damaged = enc.packed;
            damaged[at] ^= 0x5A;
            d = Decode(filter, enc.props, damaged, Data().size());
            EXPECT_TRUE(d.result.status != CodecStatus::kOk || d.out != Data()) << at;
            EXPECT_LE(d.out.size(), Data().size());
        }
    }
    // An LZMA2 stream that ends (its end byte) before the size the container gave.
    const Encoded small = Encode(LzmaFilter::kLzma2, test::Text(500, 1), 6);
    const Decoded d = Decode(LzmaFilter::kLzma2, small.props, small.packed, 501);
    EXPECT_EQ(d.result.status, CodecStatus::kDataError);
}

TEST(Lzma, ReadErrorsAndCancel) {
    const Encoded e = Encode(LzmaFilter::kLzma2, Data(), 6);
    LzmaRawDecoder dec;
    std::size_t calls = 0;
    ASSERT_EQ(dec.Start(
                  LzmaFilter::kLzma2, e.props,
                  [&](std::uint8_t* buf, std::size_t cap) -> std::int64_t {
                      if (calls++ > 0) return -1;
                      const std::size_t n = std::min<std::size_t>(cap, 1000);
                      std::copy_n(e.packed.begin(), n, buf);
                      return static_cast<std::int64_t>(n);
                  },
                  Data().size()),
              CodecStatus::kOk);
    Bytes buf(Data().size());
    EXPECT_LT(dec.Read(buf.data(), buf.size()), buf.size());
    EXPECT_EQ(dec.Result().status, CodecStatus::kReadError);

    bool cancel = false;
    LzmaRawDecoder dec2;
    ASSERT_EQ(dec2.Start(LzmaFilter::kLzma2, e.props, ChunkSource(e.packed, 100), Data().size(),
                         kLzmaDefaultMemoryLimit, &cancel),
              CodecStatus::kOk);
    EXPECT_EQ(dec2.Read(buf.data(), 1000), 1000u);
    cancel = true;
    EXPECT_EQ(dec2.Read(buf.data(), buf.size()), 0u);
    EXPECT_EQ(dec2.Result().status, CodecStatus::kCancelled);

    // The encoder stops on a refusing sink and on cancel.
    LzmaRawEncoder enc;
    ASSERT_EQ(
        enc.Start(LzmaFilter::kLzma2, 0, 0, [](const std::uint8_t*, std::size_t) { return false; }),
        CodecStatus::kOk);
    const Bytes random = test::RandomBytes(1 << 20, 5);
    const bool wrote = enc.Write(random.data(), random.size());
    EXPECT_FALSE(wrote && enc.Finish());
    EXPECT_EQ(enc.Result().status, CodecStatus::kWriteError);
    LzmaRawEncoder enc2;
    ASSERT_EQ(enc2.Start(
                  LzmaFilter::kLzma2, 0, 0, [](const std::uint8_t*, std::size_t) { return true; },
                  &cancel),
              CodecStatus::kOk);
    EXPECT_FALSE(enc2.Write(random.data(), random.size()));
    EXPECT_EQ(enc2.Result().status, CodecStatus::kCancelled);
}

} // namespace
} // namespace orvex::codecs
