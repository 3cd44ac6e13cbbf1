#include "engine/codecs/bzip2/bzip2.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/chunk_source.h"
#include "support/sample_data.h"

namespace orvex::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

// libbz2's own encoder makes the streams, with 100 KB blocks so that the data spans several.
Bytes Compress(const Bytes& data) {
    Bytes out(data.size() + data.size() / 100 + 600);
    unsigned size = static_cast<unsigned>(out.size());
    char none = 0; // libbz2 wants a source address even for no bytes
    char* source =
        data.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    const int ret = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size, source,
                                             static_cast<unsigned>(data.size()), 1, 0, 0);
    EXPECT_EQ(ret, BZ_OK);
    out.resize(size);
    return out;
}

using test::ChunkSource;

struct Decoded {
    CodecResult result;
    Bytes out;
};

Decoded Decode(const Bytes& in, std::size_t chunk) {
    Decoded d;
    BZip2Decoder dec;
    dec.Start(ChunkSource(in, chunk));
    d.result = dec.Run([&](const std::uint8_t* p, std::size_t n) {
        d.out.insert(d.out.end(), p, p + n);
        return true;
    });
    return d;
}

const Bytes& Data() {
    static const Bytes data = test::Concat({test::Text(250000, 1), test::Binary(150000, 2),
                                            test::RandomBytes(30000, 3), test::Runs(90000, 4)});
    return data;
}

TEST(BZip2, DecodesLibbz2StreamsWhateverTheSourceHandsOver) {
    const Bytes packed = Compress(Data());
    // Bytes after the stream are neither decoded nor counted.
    const Bytes in = test::Concat({packed, {'B', 'Z', 'h', '9', 0x17}});
    for (const std::size_t chunk : {1u, 7u, 4096u, 1u << 20}) {
        SCOPED_TRACE("source reads of " + std::to_string(chunk));
        const Decoded d = Decode(in, chunk);
        EXPECT_EQ(d.result.status, CodecStatus::kOk) << d.result.message;
        EXPECT_EQ(d.result.inputConsumed, packed.size());
        EXPECT_EQ(d.result.outputProduced, Data().size());
        EXPECT_TRUE(d.out == Data()) << "output differs";
    }
    const Decoded empty = Decode(Compress({}), 7);
    EXPECT_EQ(empty.result.status, CodecStatus::kOk) << empty.result.message;
    EXPECT_TRUE(empty.out.empty());
}

TEST(BZip2, CutStreamsEndUnexpectedly) {
    const Bytes packed = Compress(Data());
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{3}, std::size_t{40}, packed.size() / 2, packed.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Bytes in(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
        const Decoded d = Decode(in, 4096);
        EXPECT_EQ(d.result.status, CodecStatus::kUnexpectedEnd) << d.result.message;
        EXPECT_STREQ(d.result.message, "data cut short");
        // What came out before the cut is right.
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), Data().begin()));
    }
}

TEST(BZip2, DamagedStreamsAreDataErrors) {
    const Bytes packed = Compress(Data());
    // The stream magic, the first block's magic, and a byte in the middle of the block data
    // (caught by the block's CRC).
    for (const std::size_t at : {std::size_t{2}, std::size_t{5}, packed.size() / 3}) {
        SCOPED_TRACE("byte " + std::to_string(at) + " changed");
        Bytes in = packed;
        in[at] ^= 0x21;
        const Decoded d = Decode(in, 4096);
        EXPECT_EQ(d.result.status, CodecStatus::kDataError) << d.result.message;
        EXPECT_STREQ(d.result.message, "bzip2 data error");
    }
}

TEST(BZip2, CallerSideFailuresAreReported) {
    const Bytes packed = Compress(Data());
    {
        SCOPED_TRACE("sink refuses the first piece");
        BZip2Decoder dec;
        dec.Start(ChunkSource(packed, 4096));
        const CodecResult r = dec.Run([](const std::uint8_t*, std::size_t) { return false; });
        EXPECT_EQ(r.status, CodecStatus::kWriteError);
        EXPECT_EQ(r.outputProduced, 0u);
    }
    {
        SCOPED_TRACE("cancelled from the sink");
        bool cancel = false;
        BZip2Decoder dec;
        dec.Start(ChunkSource(packed, 4096), &cancel);
        std::size_t got = 0;
        const CodecResult r = dec.Run([&](const std::uint8_t*, std::size_t n) {
            got += n;
            cancel = true;
            return true;
        });
        EXPECT_EQ(r.status, CodecStatus::kCancelled);
        EXPECT_EQ(r.outputProduced, got);
        EXPECT_LT(got, Data().size());
    }
    {
        SCOPED_TRACE("source fails midway, and the decoder is reused after it");
        BZip2Decoder dec;
        std::size_t pos = 0;
        dec.Start([&](std::uint8_t* buf, std::size_t cap) -> std::int64_t {
            if (pos >= packed.size() / 2) return -1;
            const std::size_t n = std::min<std::size_t>(cap, 1000);
            std::copy_n(packed.data() + pos, n, buf);
            pos += n;
            return static_cast<std::int64_t>(n);
        });
        const CodecResult r = dec.Run([](const std::uint8_t*, std::size_t) { return true; });
        EXPECT_EQ(r.status, CodecStatus::kReadError);
        EXPECT_STREQ(r.message, "read error");

        const Bytes small = test::Text(3000, 9);
        const Bytes packedSmall = Compress(small);
        dec.Start(ChunkSource(packedSmall, 100));
        Bytes out;
        const CodecResult again = dec.Run([&](const std::uint8_t* p, std::size_t n) {
            out.insert(out.end(), p, p + n);
            return true;
        });
        EXPECT_EQ(again.status, CodecStatus::kOk) << again.message;
        EXPECT_TRUE(out == small);
    }
}

} // namespace
} // namespace orvex::codecs
