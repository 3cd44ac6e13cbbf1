// Length-limited prefix codes for the deflate encoder.
//
// BuildCodeLengths gives each symbol an optimal code length for its frequency under a maximum
// length (package-merge), so a block never pays for an ad-hoc repair of an over-long Huffman
// tree. The resulting code is always complete: at least two symbols get a length (when fewer
// than two are used, unused symbols of the lowest numbers are added), because decoders reject
// incomplete codes. AssignCanonicalCodes then numbers the codes as RFC 1951 does, bit-reversed
// for output least significant bit first.
#pragma once

#include <cstdint>

namespace orvex::codecs {

class CodeLengthBuilder {
public:
    static constexpr unsigned kMaxSymbols = 288;
    static constexpr unsigned kMaxLength = 15;

    // lens[s] for s in [0, n): 0 for symbols that get no code. Needs 2 <= n <= kMaxSymbols and
    // n <= 2^maxLength, maxLength <= kMaxLength.
    void Build(const std::uint32_t* freq, unsigned n, unsigned maxLength, std::uint8_t* lens);

private:
    unsigned HuffmanLengths(unsigned m);

    std::uint16_t order_[kMaxSymbols]; // coded symbols by ascending frequency
    std::uint32_t leaf_[kMaxSymbols];  // their frequencies
    std::uint32_t weights_[2][2 * kMaxSymbols];
    // For each list (deepest first): whether the item at each index is a leaf or a package.
    bool isLeaf_[kMaxLength][2 * kMaxSymbols];
    int lengthStep_[kMaxSymbols + 1];
    std::uint32_t depth_[kMaxSymbols];
};

// Canonical codes for lens[0, n), each reversed to be sent least significant bit first.
void AssignCanonicalCodes(const std::uint8_t* lens, unsigned n, std::uint16_t* codes);

} // namespace orvex::codecs
