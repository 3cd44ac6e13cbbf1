#include "engine/codecs/deflate/code_lengths.h"

#include <algorithm>

namespace orvex::codecs {

// Package-merge. Think of every symbol as a coin of each denomination 2^-1 .. 2^-maxLength,
// worth its frequency. A code of lengths l_s costs sum(f_s * l_s) and exists when
// sum(2^-l_s) <= 1; choosing, for each symbol, its l_s coins of the largest denominations
// turns that into: pick coins of total face value m - 1 at minimum total worth. The classic
// way to do that works from the smallest denomination up: list the coins of 2^-maxLength by
// worth, pair neighbours into packages (each worth the pair's sum, face value one step larger),
// merge the packages with the coins of the next denomination, and so on up to 2^-1, where the
// 2m - 2 cheapest items are taken. Each package taken takes its two items in the list below;
// a symbol's code length is the number of its coins taken.
//
// Because the leaves keep their order in every list, the coins taken from a list are always the
// cheapest k leaves of it, so it is enough to count leaves per list: the i-th symbol by
// ascending frequency gets as its length the number of lists from which more than i leaves
// were taken.
void CodeLengthBuilder::Build(const std::uint32_t* freq, unsigned n, unsigned maxLength,
                              std::uint8_t* lens) {
    unsigned m = 0;
    for (unsigned s = 0; s < n; ++s) {
        lens[s] = 0;
        if (freq[s] != 0) order_[m++] = static_cast<std::uint16_t>(s);
    }
    // A code needs two symbols to be complete; fill up with unused ones.
    for (unsigned s = 0; m < 2 && s < n; ++s)
        if (freq[s] == 0) order_[m++] = static_cast<std::uint16_t>(s);
    std::sort(order_, order_ + m, [freq](std::uint16_t a, std::uint16_t b) {
        return freq[a] != freq[b] ? freq[a] < freq[b] : a < b;
    });
    for (unsigned i = 0; i < m; ++i)
        leaf_[i] = freq[order_[i]];

    // Most codes fit the limit as they are; package-merge is needed only for the others.
    if (HuffmanLengths(m) <= maxLength) {
        for (unsigned i = 0; i < m; ++i)
            lens[order_[i]] = static_cast<std::uint8_t>(depth_[i]);
        return;
    }

    // The list of the smallest denomination holds the leaves alone.
    std::copy(leaf_, leaf_ + m, weights_[0]);
    std::fill(isLeaf_[0], isLeaf_[0] + m, true);
    unsigned prevSize = m;
    for (unsigned j = 1; j < maxLength; ++j) {
        const std::uint32_t* prev = weights_[(j - 1) & 1];
        std::uint32_t* cur = weights_[j & 1];
        const unsigned packages = prevSize / 2;
        unsigned li = 0, pi = 0, k = 0;
        while (li < m || pi < packages) {
            if (pi < packages) {
                const std::uint32_t pw = prev[2 * pi] + prev[2 * pi + 1];
                if (li >= m || pw < leaf_[li]) {
                    cur[k] = pw;
                    isLeaf_[j][k++] = false;
                    ++pi;
                    continue;
                }
            }
            cur[k] = leaf_[li++];
            isLeaf_[j][k++] = true;
        }
        prevSize = k;
    }

    // Walk back down: lengthStep_ is a difference array over the sorted leaves.
    std::fill(lengthStep_, lengthStep_ + m + 1, 0);
    unsigned take = 2 * m - 2;
    for (int j = static_cast<int>(maxLength) - 1; j >= 0 && take != 0; --j) {
        unsigned leaves = 0;
        for (unsigned i = 0; i < take; ++i)
            leaves += isLeaf_[j][i] ? 1 : 0;
        ++lengthStep_[0];
        --lengthStep_[leaves];
        take = 2 * (take - leaves);
    }
    int length = 0;
    for (unsigned i = 0; i < m; ++i) {
        length += lengthStep_[i];
        lens[order_[i]] = static_cast<std::uint8_t>(length);
    }
}

// Unrestricted Huffman code lengths for the m >= 2 sorted leaves, computed in place (Moffat and
// Katajainen): one pass builds the tree from the sorted weights, with internal nodes in a queue
// that also ends up holding parent indices; a second pass turns parents into depths; a third
// hands out the leaf depths, the deepest to the lightest. depth_[i] is the length of leaf i;
// returns the largest.
unsigned CodeLengthBuilder::HuffmanLengths(unsigned m) {
    std::uint32_t* a = depth_;
    std::copy(leaf_, leaf_ + m, a);
    // Pass 1: a[t] for t < m - 1 becomes internal node t's weight, then its parent's index.
    unsigned root = 0, leaf = 2;
    a[0] += a[1];
    for (unsigned next = 1; next < m - 1; ++next) {
        if (leaf >= m || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = next;
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= m || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = next;
        } else {
            a[next] += a[leaf++];
        }
    }
    // Pass 2: internal depths, from the root (node m - 2) down.
    a[m - 2] = 0;
    for (int t = static_cast<int>(m) - 3; t >= 0; --t)
        a[t] = a[a[t]] + 1;
    // Pass 3: at each depth, the nodes not used as internal ones are leaves.
    int internal = static_cast<int>(m) - 2, next = static_cast<int>(m) - 1;
    unsigned available = 1, depth = 0;
    while (available > 0) {
        unsigned used = 0;
        while (internal >= 0 && a[internal] == depth) {
            ++used;
            --internal;
        }
        while (available > used) {
            a[next--] = depth;
            --available;
        }
        available = 2 * used;
        ++depth;
    }
    return a[0];
}

void AssignCanonicalCodes(const std::uint8_t* lens, unsigned n, std::uint16_t* codes) {
    unsigned count[CodeLengthBuilder::kMaxLength + 1] = {};
    for (unsigned s = 0; s < n; ++s)
        ++count[lens[s]];
    count[0] = 0;
    unsigned next[CodeLengthBuilder::kMaxLength + 1] = {};
    unsigned code = 0;
    for (unsigned bits = 1; bits <= CodeLengthBuilder::kMaxLength; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (unsigned s = 0; s < n; ++s) {
        const unsigned len = lens[s];
        if (len == 0) {
            codes[s] = 0;
            continue;
        }
        unsigned c = next[len]++, r = 0;
        for (unsigned b = 0; b < len; ++b, c >>= 1)
            r = (r << 1) | (c & 1);
        codes[s] = static_cast<std::uint16_t>(r);
    }
}

} // namespace orvex::codecs
