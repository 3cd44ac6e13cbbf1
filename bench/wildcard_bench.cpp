// The wildcard matcher against the C library's fnmatch(3) (no escapes, "*" crossing
// separators, which is our rule), and entry selection with many exact names against trying
// every mask in turn.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <string>
#include <vector>

#include "engine/core/wildcard.h"

namespace {

struct Pair {
    std::string name, mask;
};

// Builds 200 name/mask pairs once; the masks cycle every 5. For example, i = 7 gives the name
// "docs\part7\readme7.md" (7 % 13, 7 % 10, and 7 % 3 is nonzero so ".md") with the mask
// "docs\*\readme?.md".
const std::vector<Pair>& TypicalPairs() {
    static const std::vector<Pair> pairs = [] {
        std::vector<Pair> v;
        const char* masks[] = {"*.txt", "*.*", "docs\\*\\readme?.md", "src\\*.c*", "*"};
        for (int i = 0; i < 200; ++i) {
            const std::string name = "docs\\part" + std::to_string(i % 13) + "\\readme" +
                                     std::to_string(i % 10) + (i % 3 ? ".md" : ".txt");
            v.push_back({name, masks[i % 5]});
        }
        return v;
    }();
    return pairs;
}

void BM_Typical_Ours(benchmark::State& st) {
    const auto& pairs = TypicalPairs();
    for (auto _ : st)
        for (const Pair& p : pairs)
            benchmark::DoNotOptimize(orvex::WildcardMatch(p.name, p.mask));
    // Counting every pair as one item makes the rate per single match, so the two typical runs
    // compare directly.
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(pairs.size()));
}
BENCHMARK(BM_Typical_Ours);

void BM_Typical_Fnmatch(benchmark::State& st) {
    const auto& pairs = TypicalPairs();
    for (auto _ : st)
        for (const Pair& p : pairs)
            benchmark::DoNotOptimize(::fnmatch(p.mask.c_str(), p.name.c_str(), FNM_NOESCAPE));
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(pairs.size()));
}
BENCHMARK(BM_Typical_Fnmatch);

// "*a*a*a*a*a*b" against a run of "a": the shape that makes backtracking matchers explode.
void BM_StarHeavy_Ours(benchmark::State& st) {
    // The name holds no 'b', so every match fails only after trying the star placements; the
    // length comes from Arg (32, 64 or 128).
    const std::string name(static_cast<std::size_t>(st.range(0)), 'a');
    for (auto _ : st)
        benchmark::DoNotOptimize(orvex::WildcardMatch(name, "*a*a*a*a*a*b"));
}
BENCHMARK(BM_StarHeavy_Ours)->Arg(32)->Arg(64)->Arg(128);

void BM_StarHeavy_Fnmatch(benchmark::State& st) {
    const std::string name(static_cast<std::size_t>(st.range(0)), 'a');
    for (auto _ : st)
        benchmark::DoNotOptimize(::fnmatch("*a*a*a*a*a*b", name.c_str(), FNM_NOESCAPE));
}
BENCHMARK(BM_StarHeavy_Fnmatch)->Arg(32)->Arg(64)->Arg(128);

// 20,000 entries, every fourth one named exactly in FileSpec.
struct Listing {
    std::vector<std::string> names, masks;
    Listing() {
        for (int i = 0; i < 20000; ++i) {
            names.push_back("dir" + std::to_string(i % 50) + "\\file" + std::to_string(i) + ".dat");
            // Every fourth name becomes an exact mask, 5,000 in all; i = 8 adds "dir8\file8.dat".
            if (i % 4 == 0) masks.push_back(names.back());
        }
    }
};

void BM_SelectExact_Ours(benchmark::State& st) {
    // Static, so building the 20,000-entry listing stays outside the timed loop.
    static const Listing l;
    for (auto _ : st) {
        // The selector is built inside the loop, so its construction cost over all 5,000 masks is
        // timed with the checks.
        const orvex::TEntrySelector sel(l.masks, {}, true);
        int n = 0;
        for (const std::string& name : l.names)
            n += sel.Check(name) == orvex::TEntrySelector::Verdict::kSelected;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_SelectExact_Ours)->Unit(benchmark::kMillisecond);

// The same selection with every mask tried in turn for every name.
void BM_SelectExact_EachMask(benchmark::State& st) {
    static const Listing l;
    for (auto _ : st) {
        int n = 0;
        for (const std::string& name : l.names)
            for (const std::string& m : l.masks)
                if (::fnmatch(m.c_str(), name.c_str(), FNM_NOESCAPE) == 0) {
                    ++n;
                    break;
                }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_SelectExact_EachMask)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
