// Sample data for codec tests and benchmarks, the same on every run: generated text, table-like
// binary, runs and periodic data (each from a seed), and the large corpus of real files the
// codec benchmarks share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "random_bytes.h"

namespace orvex::test {

// Words with spaces, commas and line ends between them: text with the repeats of prose.
inline std::vector<std::uint8_t> Text(std::size_t n, std::uint32_t seed) {
    static const char* const words[] = {
        "archive", "entry",  "the",   "of",     "folder",  "extract", "compressed", "a",
        "window",  "stream", "block", "method", "and",     "size",    "to",         "header",
        "data",    "name",   "is",    "in",     "deflate", "file",    "length",     "code",
        "Huffman", "match",  "lazy",  "chain",  "literal", "bits",    "stored",     "fixed"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += words[rng() % std::size(words)];
        s += rng() % 13 == 0 ? ".\n" : rng() % 7 == 0 ? ", " : " ";
    }
    s.resize(n);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Records of little-endian fields that change slowly, with some noise: what executables and
// tables look like to a compressor.
inline std::vector<std::uint8_t> Binary(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v;
    std::uint32_t a = 4096, b = 0x1234;
    while (v.size() < n) {
        a += rng() % 32;
        if (rng() % 50 == 0) b = rng();
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<std::uint8_t>(a >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<std::uint8_t>(b >> (8 * i)));
        v.push_back(static_cast<std::uint8_t>(rng() % 5));
    }
    v.resize(n);
    return v;
}

// Runs of one byte and of short random patterns: each run has a period of 1..maxPeriod bytes
// and a length of 1..maxRun bytes.
inline std::vector<std::uint8_t> Runs(std::size_t n, std::uint32_t seed, std::size_t maxPeriod = 4,
                                      std::size_t maxRun = 5000) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v;
    while (v.size() < n) {
        const std::size_t period = 1 + rng() % maxPeriod;
        const std::size_t len = 1 + rng() % maxRun;
        std::vector<std::uint8_t> pattern(period);
        for (auto& c : pattern)
            c = static_cast<std::uint8_t>(rng());
        for (std::size_t i = 0; i < len; ++i)
            v.push_back(pattern[i % period]);
    }
    v.resize(n);
    return v;
}

// Random bytes repeating with the given period: the only matches lie exactly period bytes back
// and run as long as the data does.
inline std::vector<std::uint8_t> Periodic(std::size_t period, std::size_t n, std::uint32_t seed) {
    const std::vector<std::uint8_t> unit = RandomBytes(period, seed);
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = unit[i % period];
    return v;
}

inline std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// ---------------------------------------------------------------------------------------------
// The corpus of the codec benchmarks, about 100 MB: text files from /usr/share and /usr/include
// and shared libraries from /usr/lib, interleaved in 1 MiB pieces (half text, half binary).
// Files are taken in sorted order, so the corpus is the same from run to run on one machine.

namespace detail {

inline bool IsTextName(const std::filesystem::path& p) {
    static const char* const exts[] = {".txt", ".html", ".py",   ".pl", ".pm",  ".xml", ".h",
                                       ".css", ".js",   ".json", ".c",  ".hpp", ".md"};
    const std::string ext = p.extension().string();
    return p.filename() == "copyright" ||
           std::any_of(std::begin(exts), std::end(exts), [&](const char* e) { return ext == e; });
}

// Concatenates matching regular files below the roots until limit bytes.
inline std::vector<std::uint8_t> Collect(const std::vector<std::string>& roots,
                                         bool (*want)(const std::filesystem::path&),
                                         std::size_t limit) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const auto& root : roots) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(
                 root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->is_regular_file(ec) && !it->is_symlink(ec) && want(it->path()))
                files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::uint8_t> out;
    for (const auto& f : files) {
        if (out.size() >= limit) break;
        std::ifstream in(f, std::ios::binary);
        std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
        out.insert(out.end(), b.begin(), b.end());
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

} // namespace detail

struct MixedCorpus {
    std::vector<std::uint8_t> raw;
    std::size_t textBytes = 0;
    std::size_t binaryBytes = 0;
};

// Builds the corpus: half bytes of text and half of binary, interleaved in piece-sized parts.
inline MixedCorpus BuildMixedCorpus(std::size_t half = 50u << 20, std::size_t piece = 1u << 20) {
    const auto text = detail::Collect({"/usr/share", "/usr/include"}, detail::IsTextName, half);
    const auto binary = detail::Collect(
        {"/usr/lib/x86_64-linux-gnu", "/usr/lib"},
        [](const std::filesystem::path& p) { return p.string().find(".so") != std::string::npos; },
        half);
    MixedCorpus c;
    c.textBytes = text.size();
    c.binaryBytes = binary.size();
    for (std::size_t off = 0; off < std::max(text.size(), binary.size()); off += piece) {
        for (const auto* part : {&text, &binary}) {
            if (off < part->size()) {
                const std::size_t n = std::min(piece, part->size() - off);
                c.raw.insert(c.raw.end(), part->begin() + static_cast<std::ptrdiff_t>(off),
                             part->begin() + static_cast<std::ptrdiff_t>(off + n));
            }
        }
    }
    return c;
}

} // namespace orvex::test
