// The entries of the large listing the view benchmarks use: count entries named as
// bench/make_big_zip.py names them (dirNNN\subNNN\fileNNNNNNN.txt), with sizes and dates from a
// fixed linear congruential sequence, so every run lists the same archive.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/core/tslConsts.h"

namespace bench {

// Calls onEntry(entry, offset, index) for each entry in order (index counts from 1); stops early
// when onEntry returns false.
template <class OnEntry> void ForEachBigListingEntry(int count, OnEntry&& onEntry) {
    std::uint32_t seed = 12345;
    char name[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "dir%03d\\sub%03d\\file%07d.txt", i / 100000,
                      (i / 1000) % 100, i);
        seed = seed * 1103515245u + 12345u;
        orvex::TCurrentEntry e;
        e.FileName = name;
        e.UnpackedSize = (seed >> 8) % 1000000;
        e.PackedSize = e.UnpackedSize / 2;
        e.Date = 40000.0 + (seed >> 4) % 100000 / 7.0;
        e.sCompressionMethod = "Stored";
        if (!onEntry(e, static_cast<orvex::Int64>(i) * 64, i + 1)) return;
    }
}

} // namespace bench
