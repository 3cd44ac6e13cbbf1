/*
 * Checks the engine's shared vocabulary: the order of archive-type values and which of them count
 * as decided, the header-state bit set, the saved-space ratio, the error-text table and how a
 * cancel rewrites error codes. Every test reads only constants and pure functions, so the tests
 * share no state and can run in any order.
 */
#include "engine/core/tslConsts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace orvex {
namespace {

TEST(Vocabulary, ArcTypeOrderAndDecided) {
    // Ordinals are compared by the engine; spot-check both ends and a few neighbours.
    EXPECT_EQ(atNA, 0);
    // atUnknown and atAce are neighbours at 3 and 4, so the four values below atAce are the
    // undecided ones that IsDecided rejects below.
    EXPECT_EQ(atUnknown, 3);
    EXPECT_EQ(atAce, 4);
    EXPECT_EQ(atZip + 1, atZipExe);
    EXPECT_EQ(at7Zip, kArcTypeCount - 1);
    EXPECT_EQ(ArcTypeId(atZipMV), "atZipMV");
    EXPECT_EQ(ArcTypeId(at7Zip), "at7Zip");
    for (TArcType t : {atNA, atUnsupported, atFileOpenErr, atUnknown})
        EXPECT_FALSE(IsDecided(t));
    EXPECT_TRUE(IsDecided(atAce));
    EXPECT_TRUE(IsDecided(at7Zip));
}

TEST(Vocabulary, HeaderStateBitsAndBlank) {
    THeaderTypeState s{htLocal, htSfx};
    // Each header type is one bit: htLocal gives 1 and htSfx gives 32, so the pair makes 33.
    EXPECT_EQ(s.Bits(), 1u | 32u);
    EXPECT_EQ(THeaderTypeState{htEnding64}.Bits(), 16u);
    EXPECT_TRUE(IsBlank(THeaderTypeState{}));
    // A state holding only htSfx still counts as blank, while adding htLocal makes it non-blank.
    EXPECT_TRUE(IsBlank(THeaderTypeState{htSfx}));
    EXPECT_FALSE(IsBlank(s));
    EXPECT_TRUE(IsAes(emAes2_256));
    EXPECT_FALSE(IsAes(emZip_V2));
}

// Ratio is the share saved, 100 * (unpacked - packed) / unpacked, with a half rounded to the even
// neighbour: 875 of 1000 saves 12.5 and gives 12, and 865 saves 13.5 and gives 14. The last row
// needs sizes above 32 bits.
TEST(Vocabulary, RatioRoundsHalfToEven) {
    struct Case {
        Int64 packed, unpacked;
        int ratio;
    } cases[] = {
        {0, 0, 0},       // empty file
        {10, 10, 0},     // nothing saved
        {20, 10, 0},     // grew: never negative
        {875, 1000, 12}, // exactly 12.5 -> 12
        {865, 1000, 14}, // exactly 13.5 -> 14
        {0, 5, 100},     //
        {1, 3, 67},      // 66.67
        {4294967296LL, 8589934592LL, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.packed << "/" << c.unpacked);
        EXPECT_EQ(Ratio(c.packed, c.unpacked), c.ratio);
    }
}

TEST(Vocabulary, ErrorTableIsCompleteAndSorted) {
    // Every code the engine reports, each once, with its fixed text.
    std::set<int> codes;
    for (std::size_t i = 0; i < kErrorTableSize; ++i) {
        // insert returns false for a second copy of a code, so a duplicate fails here and names
        // the code.
        EXPECT_TRUE(codes.insert(kErrorTable[i].code).second) << kErrorTable[i].code;
        EXPECT_FALSE(kErrorTable[i].text.empty());
        if (i > 0) {
            EXPECT_LT(kErrorTable[i - 1].code, kErrorTable[i].code);
        }
    }
    EXPECT_EQ(kErrorTableSize, 129u); // 126 error codes and the three file-dialog filters
    EXPECT_EQ(ErrorMessage(25101), "64 bit header");
    EXPECT_EQ(ErrorMessage(25114), "Bad file header");
    EXPECT_EQ(ErrorMessage(25173), "EOF not found");
    EXPECT_EQ(ErrorMessage(25239), "Inconsistant local header");
    EXPECT_EQ(ErrorMessage(25361), "User canceled");
    EXPECT_EQ(ErrorMessage(25729), "Directory does not exist... Create?");
    EXPECT_EQ(ErrorMessage(25600), "All_files (*.*)|*.*");
    EXPECT_EQ(ErrorMessage(1), "Unknown error");
}

TEST(Vocabulary, EveryNamedCodeHasARow) {
    const ErrorText* end = kErrorTable + kErrorTableSize;
    for (int code : kNamedErrorCodes) {
        SCOPED_TRACE(code);
        const ErrorText* row =
            std::find_if(kErrorTable, end, [code](const ErrorText& e) { return e.code == code; });
        ASSERT_NE(row, end);
        EXPECT_FALSE(row->text.empty());
    }
}

TEST(Vocabulary, CancelTurnsErrorsIntoUserCanceled) {
    EXPECT_EQ(CancelAdjustedCode(false, 25114), 25114);
    EXPECT_EQ(CancelAdjustedCode(true, 25114), 25361);
    // 25279 and 25280 pass through unchanged even after a cancel, while 25114 becomes 25361, the
    // "User canceled" row.
    EXPECT_EQ(CancelAdjustedCode(true, 25279), 25279);
    EXPECT_EQ(CancelAdjustedCode(true, 25280), 25280);
    // E_RAISE keeps the code it was built with, and what() returns that code's table text.
    E_RAISE e(25151);
    EXPECT_EQ(e.Code(), 25151);
    EXPECT_STREQ(e.what(), "File fails CRC check");
}

} // namespace
} // namespace orvex
