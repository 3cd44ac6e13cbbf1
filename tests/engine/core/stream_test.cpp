/*
 * Checks the in-memory TStream32 types. Seek with origin 0 (start), 1 (current) or 2 (end) returns
 * the new position, or -1 for a result below zero or past the int64 range. CopyFrom with count 0
 * copies the whole source from its start, and a set cancel flag stops it.
 */
#include "engine/core/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orvex {
namespace {

TEST(MemoryStreams, SeekRefusesNegativeAndOverflowingPositions) {
    TMemoryStream32 mem(std::vector<std::uint8_t>{1, 2, 3, 4});
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    TSpanStream32 span(bytes, 4);
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    for (TStream32* s : {static_cast<TStream32*>(&mem), static_cast<TStream32*>(&span)}) {
        EXPECT_EQ(s->Seek(2, 0), 2);
        EXPECT_EQ(s->Seek(-3, 1), -1);
        EXPECT_EQ(s->Seek(huge, 2), -1); // size + huge overflows
        EXPECT_EQ(s->Seek(huge, 1), -1);
        EXPECT_EQ(s->Seek(0, 1), 2) << "a refused seek leaves the position";
        std::uint8_t b = 0;
        EXPECT_EQ(s->Read(&b, 1), 1);
        EXPECT_EQ(b, 3);
    }
}

TEST(MemoryStreams, CopyFromCopiesWholeSourceAndStopsOnCancel) {
    TMemoryStream32 src(std::vector<std::uint8_t>(300000, 7));
    src.Seek(100, 0);
    TMemoryStream32 dst;
    EXPECT_EQ(dst.CopyFrom(src, 0), 300000) << "count 0 copies the whole source from its start";
    EXPECT_EQ(dst.Size(), 300000);

    bool cancel = true;
    TMemoryStream32 dst2;
    dst2.CancelFlag = &cancel;
    // With CancelFlag pointing at true, CopyFrom copies nothing and returns 0.
    EXPECT_EQ(dst2.CopyFrom(src, 0), 0);
}

} // namespace
} // namespace orvex
