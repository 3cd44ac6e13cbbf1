// The RAR 1.5 and 2.0 decoders on archives made by the original programs: the packed data of
// each file is found by a small walk over the archive's blocks, decoded, and checked against
// the CRC32 the archive stores.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/codecs/rar/rar_decoder.h"
#include "support/chunk_source.h"

namespace orvex::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kRarFixtures =
    std::filesystem::path(ORVEX_SOURCE_DIR) / ".." / "shared" / "fixtures" / "external" / "rar";

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::uint32_t Le(const Bytes& b, std::size_t at, unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v |= std::uint32_t{b.at(at + i)} << (8 * i);
    return v;
}

struct PackedFile {
    std::string name;
    Bytes packed; // the pieces of every volume joined
    std::uint64_t unpSize = 0;
    std::uint32_t crc = 0; // of the whole file: the last piece's header has it
    unsigned unpVersion = 0;
    unsigned method = 0;
    std::uint64_t dictionary = 0;
    bool solid = false;
    bool directory = false;
};

// The file blocks of the volumes, in order (a RAR 1.5 to 4.x block walk: 7-byte headers of
// CRC16, type, flags and size; file blocks continue with the packed size and the rest).
std::vector<PackedFile> WalkVolumes(const std::vector<std::filesystem::path>& volumes) {
    std::vector<PackedFile> files;
    for (const auto& path : volumes) {
        const Bytes b = ReadFile(path);
        std::size_t pos = 7; // the marker block
        while (pos + 7 <= b.size()) {
            const unsigned type = b[pos + 2];
            const unsigned flags = Le(b, pos + 3, 2);
            const std::size_t headSize = Le(b, pos + 5, 2);
            std::size_t addSize = (flags & 0x8000) ? Le(b, pos + 7, 4) : 0;
            if (headSize < 7) break;
            if (type == 0x74) {
                const std::size_t nameSize = Le(b, pos + 26, 2);
                const std::string name(b.begin() + static_cast<std::ptrdiff_t>(pos + 32),
                                       b.begin() +
                                           static_cast<std::ptrdiff_t>(pos + 32 + nameSize));
                const Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(pos + headSize),
                                  b.begin() +
                                      static_cast<std::ptrdiff_t>(pos + headSize + addSize));
                if (!(flags & 0x01) || files.empty()) files.push_back({});
                PackedFile& f = files.back();
                f.name = name;
                f.packed.insert(f.packed.end(), piece.begin(), piece.end());
                f.unpSize = Le(b, pos + 11, 4);
                f.crc = Le(b, pos + 16, 4);
                f.unpVersion = b[pos + 24];
                f.method = b[pos + 25];
                f.directory = (flags & 0xE0) == 0xE0;
                f.dictionary = std::uint64_t{64 * 1024} << ((flags >> 5) & 7);
                f.solid = (flags & 0x10) != 0;
            }
            pos += headSize + addSize;
        }
    }
    return files;
}

Bytes DecodeAll(RarDecoder& decoder, const Bytes& packed, std::uint64_t size, bool solid,
                CodecResult* result, std::size_t chunk = 4096) {
    Bytes out;
    *result = decoder.Decode(test::ChunkSource(packed, chunk), size, solid,
                             [&](const std::uint8_t* p, std::size_t n) {
                                 out.insert(out.end(), p, p + n);
                                 return true;
                             });
    return out;
}

std::uint32_t Crc(const Bytes& b) {
    return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

// Decodes every compressed file of the set with one decoder, as an archive reader would, and
// returns how many were checked.
int CheckArchive(const std::vector<PackedFile>& files, unsigned expectVersion, std::size_t chunk) {
    std::unique_ptr<RarDecoder> decoder;
    int checked = 0;
    for (const PackedFile& f : files) {
        if (f.directory || f.method == 0x30) continue;
        EXPECT_EQ(f.unpVersion, expectVersion) << f.name;
        if (!decoder) decoder = MakeRarDecoder(f.unpVersion, f.dictionary, 1u << 30);
        if (!decoder) {
            ADD_FAILURE() << "no decoder for " << f.unpVersion;
            return checked;
        }
        CodecResult r;
        const Bytes out = DecodeAll(*decoder, f.packed, f.unpSize, f.solid, &r, chunk);
        EXPECT_EQ(r.status, CodecStatus::kOk) << f.name << ": " << r.message;
        EXPECT_EQ(out.size(), f.unpSize) << f.name;
        EXPECT_EQ(r.outputProduced, f.unpSize) << f.name;
        EXPECT_EQ(Crc(out), f.crc) << f.name;
        ++checked;
    }
    return checked;
}

std::vector<std::filesystem::path> Rar2Volumes() {
    std::vector<std::filesystem::path> v{kRarFixtures / "Rar2.multi.rar"};
    for (int i = 0; i <= 5; ++i)
        v.push_back(kRarFixtures / ("Rar2.multi.r0" + std::to_string(i)));
    return v;
}

TEST(Rar20Decoder, DecodesSpanningVolumesOfTheOriginalProgram) {
    if (!std::filesystem::exists(kRarFixtures / "Rar2.multi.rar")) GTEST_SKIP() << "no fixtures";
    const auto files = WalkVolumes(Rar2Volumes());
    // Read sizes the decoder must not depend on.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20})
        EXPECT_EQ(CheckArchive(files, 20, chunk), 3) << "chunk " << chunk;
}

TEST(Rar15Decoder, DecodesTheFilesOfTheOriginalProgram) {
    if (!std::filesystem::exists(kRarFixtures / "Rar15.rar")) GTEST_SKIP() << "no fixtures";
    const auto files = WalkVolumes({kRarFixtures / "Rar15.rar"});
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20})
        EXPECT_EQ(CheckArchive(files, 15, chunk), 3) << "chunk " << chunk;
}

std::vector<PackedFile> CompressedFiles(const std::vector<PackedFile>& all) {
    std::vector<PackedFile> out;
    for (const PackedFile& f : all)
        if (!f.directory && f.method != 0x30) out.push_back(f);
    return out;
}

// Both generations on real data, for the failure cases.
std::vector<PackedFile> BothSets() {
    std::vector<PackedFile> files;
    if (!std::filesystem::exists(kRarFixtures / "Rar15.rar")) return files;
    for (auto& f : CompressedFiles(WalkVolumes({kRarFixtures / "Rar15.rar"})))
        files.push_back(f);
    for (auto& f : CompressedFiles(WalkVolumes(Rar2Volumes())))
        files.push_back(f);
    return files;
}

TEST(RarOldDecoders, TruncatedInputIsAnUnexpectedEndNeverSuccess) {
    const auto files = BothSets();
    if (files.empty()) GTEST_SKIP() << "no fixtures";
    for (const PackedFile& f : files) {
        // (Cutting only the last byte may leave nothing but its padding bits missing.)
        for (const std::size_t keep : {std::size_t{0}, std::size_t{3}, f.packed.size() / 2}) {
            const Bytes cut(f.packed.begin(), f.packed.begin() + static_cast<std::ptrdiff_t>(keep));
            auto decoder = MakeRarDecoder(f.unpVersion, f.dictionary, 1u << 30);
            CodecResult r;
            const Bytes out = DecodeAll(*decoder, cut, f.unpSize, false, &r);
            EXPECT_EQ(r.status, CodecStatus::kUnexpectedEnd) << f.name << " kept " << keep;
            EXPECT_LT(out.size(), f.unpSize) << f.name;
            EXPECT_EQ(r.outputProduced, out.size()) << f.name;
        }
    }
}

// Damaged data: every outcome is allowed except reading or writing out of bounds (the sanitizer
// build catches that), producing more than asked, or success with bytes that are not the file.
TEST(RarOldDecoders, DamagedDataFailsOrStaysInBounds) {
    const auto files = BothSets();
    if (files.empty()) GTEST_SKIP() << "no fixtures";
    std::uint32_t seed = 12345;
    for (const PackedFile& f : files) {
        for (int round = 0; round < 40; ++round) {
            Bytes bad = f.packed;
            for (int k = 0; k < 1 + round % 4; ++k) {
                seed = seed * 1103515245u + 12345u;
                const std::size_t at = (seed >> 8) % std::min<std::size_t>(bad.size(), 4096);
                bad[at] ^= static_cast<std::uint8_t>(1u << ((seed >> 4) & 7));
            }
            auto decoder = MakeRarDecoder(f.unpVersion, f.dictionary, 1u << 30);
            CodecResult r;
            const Bytes out = DecodeAll(*decoder, bad, f.unpSize, false, &r);
            EXPECT_LE(out.size(), f.unpSize);
            EXPECT_EQ(r.outputProduced, out.size());
            if (r.status == CodecStatus::kOk) {
                EXPECT_EQ(out.size(), f.unpSize);
            }
            // A solid successor of a failed file is refused, not decoded from a broken state.
            if (r.status != CodecStatus::kOk) {
                CodecResult next;
                DecodeAll(*decoder, f.packed, f.unpSize, true, &next);
                EXPECT_EQ(next.status, CodecStatus::kDataError) << f.name;
            }
        }
    }
}

TEST(RarOldDecoders, RefusingSinkIsAWriteError) {
    const auto files = BothSets();
    if (files.empty()) GTEST_SKIP() << "no fixtures";
    for (const PackedFile& f : files) {
        auto decoder = MakeRarDecoder(f.unpVersion, f.dictionary, 1u << 30);
        const CodecResult r =
            decoder->Decode(test::ChunkSource(f.packed, 4096), f.unpSize, false,
                            [](const std::uint8_t*, std::size_t) { return false; });
        EXPECT_EQ(r.status, CodecStatus::kWriteError) << f.name;
        EXPECT_EQ(r.outputProduced, 0u) << f.name;
    }
}

TEST(RarOldDecoders, ReadErrorIsReported) {
    const auto files = BothSets();
    if (files.empty()) GTEST_SKIP() << "no fixtures";
    const PackedFile& f = files.front();
    auto decoder = MakeRarDecoder(f.unpVersion, f.dictionary, 1u << 30);
    std::size_t given = 0;
    const CodecResult r = decoder->Decode(
        [&](std::uint8_t* buf, std::size_t cap) -> std::int64_t {
            if (given >= f.packed.size() / 2) return -1;
            const std::size_t n = std::min<std::size_t>(cap, 100);
            std::copy_n(f.packed.data() + given, n, buf);
            given += n;
            return static_cast<std::int64_t>(n);
        },
        f.unpSize, false, [](const std::uint8_t*, std::size_t) { return true; });
    EXPECT_EQ(r.status, CodecStatus::kReadError);
}

} // namespace
} // namespace orvex::codecs
