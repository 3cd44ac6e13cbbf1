#include "engine/codecs/common/huffman.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/codecs/common/msb_bit_reader.h"
#include "support/bit_writer.h"

namespace orvex::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Entries that name the symbol in bits 16..31, as a codec's own entries would.
std::vector<std::uint32_t> SymbolEntries(std::size_t symbols) {
    std::vector<std::uint32_t> e(symbols);
    for (std::uint32_t s = 0; s < symbols; ++s)
        e[s] = s << 16;
    return e;
}

// A complete code with lengths from 2 to 16, spread over the symbols in a shuffled order so
// that canonical order and length order differ.
std::vector<std::uint8_t> CompleteLengths() {
    std::vector<std::uint8_t> lengths;
    const std::pair<std::uint8_t, int> groups[] = {{2, 3},   {4, 2},  {6, 4},  {8, 8},
                                                   {10, 31}, {11, 1}, {12, 1}, {13, 1},
                                                   {14, 1},  {15, 1}, {16, 2}};
    for (const auto& [len, n] : groups)
        lengths.insert(lengths.end(), static_cast<std::size_t>(n), len);
    lengths.insert(lengths.end(), 9, 0); // unused symbols
    std::shuffle(lengths.begin(), lengths.end(), std::mt19937(5));
    return lengths;
}

TEST(Huffman, MsbFirstCodeDecodesThroughTheMsbReader) {
    const std::vector<std::uint8_t> lengths = CompleteLengths();
    const unsigned symbols = static_cast<unsigned>(lengths.size());
    std::uint64_t kraft = 0;
    for (auto l : lengths)
        if (l) kraft += std::uint64_t{1} << (16 - l);
    ASSERT_EQ(kraft, std::uint64_t{1} << 16) << "the test's code is not complete";

    // Every used symbol, then a random sequence weighted towards short codes.
    std::vector<unsigned> message;
    for (unsigned s = 0; s < symbols; ++s)
        if (lengths[s]) message.push_back(s);
    std::mt19937 rng(6);
    while (message.size() < 5000) {
        const unsigned s = static_cast<unsigned>(rng() % symbols);
        if (lengths[s] && rng() % 16 >= lengths[s]) message.push_back(s);
    }
    const auto codes = test::CanonicalCodes(std::vector<unsigned>(lengths.begin(), lengths.end()));
    test::PlainMsbWriter w;
    for (unsigned s : message)
        w.Code(codes[s], lengths[s]);
    const Bytes in = w.Finish();

    const auto entries = SymbolEntries(symbols);
    // Narrow primary tables put most codes into subtables; 12 bits leaves only the longest.
    for (const unsigned tableBits : {3u, 7u, 12u}) {
        SCOPED_TRACE("primary table of " + std::to_string(tableBits) + " bits");
        std::vector<std::uint32_t> table(huffman::TableSize(tableBits, symbols, 16));
        ASSERT_TRUE(huffman::BuildDecodeTable(table.data(), tableBits, lengths.data(), symbols,
                                              entries.data(), huffman::BitOrder::kMsbFirst,
                                              huffman::Incomplete::kRefuse));
        MsbBitReader r;
        r.Reset(in.data(), in.data() + in.size());
        for (std::size_t i = 0; i < message.size(); ++i) {
            if (!r.RefillBytes(16)) {
                while (r.BitCount() < 16)
                    r.FeedZeroByte();
            }
            const std::uint32_t e = huffman::LookupMsb(table.data(), r.Bits(), tableBits);
            ASSERT_EQ(e >> 16, message[i]) << "symbol " << i;
            ASSERT_EQ(e & huffman::kLengthMask, lengths[message[i]]);
            r.Consume(e & huffman::kLengthMask);
        }
        EXPECT_FALSE(r.ConsumedPastEnd());
    }
}

TEST(Huffman, LengthsThatAreNoUsableCodeAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> lengths;
        huffman::Incomplete rule;
        bool usable;
    };
    const auto allow = huffman::Incomplete::kAllowEmptyOrSingle;
    const auto refuse = huffman::Incomplete::kRefuse;
    const Case cases[] = {
        {"complete", {1, 2, 3, 3}, refuse, true},
        {"over-subscribed", {1, 2, 2, 3}, allow, false},
        {"incomplete", {1, 2, 3, 0}, allow, false},
        {"no codes, refused", {0, 0, 0}, refuse, false},
        {"no codes, allowed", {0, 0, 0}, allow, true},
        {"single one-bit code, refused", {0, 1, 0}, refuse, false},
        {"single one-bit code, allowed", {0, 1, 0}, allow, true},
        {"single two-bit code", {0, 2, 0}, allow, false},
        {"length 17",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17},
         refuse,
         false},
    };
    for (const auto order : {huffman::BitOrder::kLsbFirst, huffman::BitOrder::kMsbFirst}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const unsigned symbols = static_cast<unsigned>(c.lengths.size());
            const auto entries = SymbolEntries(symbols);
            std::vector<std::uint32_t> table(huffman::TableSize(4, symbols, 17));
            EXPECT_EQ(huffman::BuildDecodeTable(table.data(), 4, c.lengths.data(), symbols,
                                                entries.data(), order, c.rule),
                      c.usable);
        }
    }
}

} // namespace
} // namespace orvex::codecs
