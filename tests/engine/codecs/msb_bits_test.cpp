#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/codecs/common/msb_bit_reader.h"
#include "engine/codecs/common/msb_bit_writer.h"
#include "support/bit_writer.h"

namespace orvex::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MsbBits, FieldsOfOddWidthsComeBackThroughTheReader) {
    // Every width a codec puts or takes at once, odd ones above all, and zero.
    const unsigned widths[] = {1, 3, 0, 5, 7, 9, 13, 2, 17, 23, 8, 31, 32, 11, 16, 27};
    std::mt19937 rng(1);
    std::vector<std::pair<std::uint32_t, unsigned>> fields;
    for (int i = 0; i < 4000; ++i) {
        const unsigned n = widths[rng() % std::size(widths)];
        const std::uint32_t mask = n == 32 ? ~0u : (1u << n) - 1;
        fields.push_back({static_cast<std::uint32_t>(rng()) & mask, n});
    }
    test::PlainMsbWriter plain;
    for (const auto& [value, n] : fields)
        plain.Bits(value, n);
    const Bytes expected = plain.Finish();

    // The writer flushes only when the next field would not fit, so the buffer runs full.
    Bytes buf(expected.size() + MsbBitWriter::kSlack);
    MsbBitWriter w;
    w.Reset(buf.data());
    for (const auto& [value, n] : fields) {
        if (w.BitCount() + n > 63) w.Flush();
        w.Put(value, n);
    }
    w.AlignToByte();
    ASSERT_EQ(static_cast<std::size_t>(w.Out() - buf.data()), expected.size());
    buf.resize(expected.size());
    ASSERT_EQ(buf, expected);

    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "eight-byte refills" : "byte refills");
        MsbBitReader r;
        r.Reset(expected.data(), expected.data() + expected.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto [value, n] = fields[i];
            if (fast && r.BytesAvailable() >= 8)
                r.RefillFast();
            else
                ASSERT_TRUE(r.RefillBytes(n)) << "field " << i;
            ASSERT_EQ(r.Take(n), value) << "field " << i << " of " << n << " bits";
        }
        EXPECT_FALSE(r.ConsumedPastEnd());
        EXPECT_LT(r.BitCount(), 8u);
        EXPECT_EQ(r.Peek(r.BitCount()), 0u) << "padding";
        EXPECT_EQ(r.BytesAvailable(), 0u);
    }
}

TEST(MsbBits, ZerosPastTheEndAreCountedAndCaughtWhenConsumed) {
    const Bytes in = {0xA5, 0x3C, 0xF0};
    MsbBitReader r;
    r.Reset(in.data(), in.data() + in.size());
    EXPECT_FALSE(r.RefillBytes(32));
    EXPECT_EQ(r.BitCount(), 24u);
    r.FeedZeroByte();
    EXPECT_EQ(r.ZeroBytesFed(), 1u);
    // A look-up may see the fed zeros...
    EXPECT_EQ(r.Peek(32), 0xA53CF000u);
    EXPECT_EQ(r.Take(3), 0b101u);
    // ...and the whole real bytes go back to the input, the fed zero is dropped, and the rest of
    // the partly read byte stays.
    r.ReturnWholeBytes();
    EXPECT_EQ(r.Next(), in.data() + 1);
    EXPECT_EQ(r.ZeroBytesFed(), 0u);
    EXPECT_EQ(r.BitCount(), 5u);
    EXPECT_EQ(r.Peek(5), 0b00101u);

    EXPECT_TRUE(r.RefillBytes(21));
    r.FeedZeroByte();
    EXPECT_EQ(r.Take(20), 0x29E78u); // 00101 00111100 1111000
    EXPECT_FALSE(r.ConsumedPastEnd());
    // The last real bit: still inside the input.
    EXPECT_EQ(r.Take(1), 0u);
    EXPECT_FALSE(r.ConsumedPastEnd());
    EXPECT_EQ(r.WholeInputBytesHeld(), 0u);
    // One fed bit consumed: the input ended inside the data.
    r.Consume(1);
    EXPECT_TRUE(r.ConsumedPastEnd());
}

} // namespace
} // namespace orvex::codecs
