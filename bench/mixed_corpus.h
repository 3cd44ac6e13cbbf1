// The ~100 MB text and binary corpus the codec benchmarks share: text files from /usr/share and
// /usr/include and shared libraries from /usr/lib, interleaved in 1 MiB pieces (half text, half
// binary). Files are taken in sorted order, so the corpus is the same from run to run on one
// machine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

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

} // namespace bench
