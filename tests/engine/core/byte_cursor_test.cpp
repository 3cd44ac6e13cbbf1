#include "engine/core/byte_cursor.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvex {
namespace {

TEST(ByteCursor, ReadsLittleEndian) {
    const std::vector<std::uint8_t> b{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                      0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    ByteCursor c(b);
    EXPECT_EQ(c.U8(), 0x01);
    EXPECT_EQ(c.U16(), 0x0302);
    EXPECT_EQ(c.U32(), 0x07060504u);
    EXPECT_EQ(c.U64(), 0x0F0E0D0C0B0A0908u);
    EXPECT_TRUE(c.Ok());
    EXPECT_EQ(c.Remaining(), 0u);
}

// A read that does not fit fails without moving, and the failure sticks: later reads that
// would fit return zero too, so one check covers a whole run of reads.
TEST(ByteCursor, FailureStaysSet) {
    const std::vector<std::uint8_t> b{0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    ByteCursor c(b);
    EXPECT_EQ(c.U16(), 0xBBAA);
    EXPECT_EQ(c.U32(), 0u);
    EXPECT_TRUE(c.Failed());
    EXPECT_EQ(c.ErrorOffset(), 2u);
    EXPECT_EQ(c.ErrorSize(), 4u);
    EXPECT_EQ(c.Offset(), 2u);
    EXPECT_EQ(c.U8(), 0u);
    EXPECT_TRUE(c.Bytes(1).empty());
    EXPECT_EQ(c.Remaining(), 0u);
    EXPECT_EQ(c.ErrorOffset(), 2u);
}

TEST(ByteCursor, HugeLengthsDoNotWrap) {
    const std::vector<std::uint8_t> b(16, 0);
    ByteCursor c(b);
    c.Skip(8);
    EXPECT_TRUE(c.Bytes(SIZE_MAX - 4).empty());
    EXPECT_TRUE(c.Failed());
}

TEST(ByteWriter, WritesWhatTheCursorReads) {
    std::vector<std::uint8_t> out;
    ByteWriter(out).U8(0x11).U16(0x2233).U32(0x44556677).U64(0x8899AABBCCDDEEFFull);
    const std::vector<std::uint8_t> want{0x11, 0x33, 0x22, 0x77, 0x66, 0x55, 0x44, 0xFF,
                                         0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88};
    EXPECT_EQ(out, want);
}

} // namespace
} // namespace orvex
