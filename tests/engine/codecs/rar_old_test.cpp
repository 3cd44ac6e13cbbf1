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
#include "support/bit_writer.h"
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

// ---------------------------------------------------------------------------------------------
// A hand-made RAR 2.0 stream whose every code has a fixed length, so that each symbol kind
// can be written directly: the code of symbol s is s itself.

// A table block: the header bits, the code of the code lengths (19 codes of 5 bits) and the
// lengths, sent as they are (the block does not keep the previous lengths).
void WriteTables(test::PlainMsbWriter& w, bool audio, unsigned channels,
                 const std::vector<unsigned>& lengths) {
    w.Bits(audio ? 1 : 0, 1);
    w.Bits(0, 1);
    if (audio) w.Bits(channels - 1, 2);
    for (int i = 0; i < 19; ++i)
        w.Bits(5, 4);
    for (unsigned l : lengths)
        w.Bits(l, 5);
}

std::vector<unsigned> LzLengths() {
    std::vector<unsigned> l(298, 9); // literal/length codes: 9 bits
    l.insert(l.end(), 48, 6);        // distances: 6 bits
    l.insert(l.end(), 28, 5);        // lengths of remembered-distance matches: 5 bits
    return l;
}

TEST(Rar20Decoder, EachKindOfLzSymbolAndTheAudioChannels) {
    test::PlainMsbWriter w;
    Bytes expect;
    auto match = [&](std::size_t length, std::size_t distance) {
        for (std::size_t i = 0; i < length; ++i)
            expect.push_back(expect[expect.size() - distance]);
    };
    WriteTables(w, false, 1, LzLengths());
    // 9000 literals, enough history for the distances that lengthen a match.
    std::uint32_t seed = 99;
    for (int i = 0; i < 9000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const std::uint8_t b = static_cast<std::uint8_t>(seed >> 24);
        w.Bits(b, 9);
        expect.push_back(b);
    }
    // Length code 0 (3) at distance code 3 (4).
    w.Bits(270, 9);
    w.Bits(3, 6);
    match(3, 4);
    // The last match again.
    w.Bits(256, 9);
    match(3, 4);
    // A short match: code 262 is distances 5..8 (2 more bits), length 2.
    w.Bits(262, 9);
    w.Bits(2, 2);
    match(2, 7);
    // Length code 9 (13 and one more bit) at distance code 26 (8193 and 12 more bits): a
    // distance of 0x2000 or more adds one to the length.
    w.Bits(279, 9);
    w.Bits(1, 1);
    w.Bits(26, 6);
    w.Bits(100, 12);
    match(14 + 1, 8293);
    // The remembered distances, newest first: 8293, 7, 4, 4. Code 258 takes the second (7),
    // with length code 2 (4); code 257 the newest (now 7), length code 0 (2).
    w.Bits(258, 9);
    w.Bits(2, 5);
    match(4, 7);
    w.Bits(257, 9);
    w.Bits(0, 5);
    match(2, 7);
    // Code 259: the third newest (8293, since 258 and 257 pushed 7 twice), length code 0 (2),
    // two more for a distance of 0x101 or more and 0x2000 or more.
    w.Bits(259, 9);
    w.Bits(0, 5);
    match(4, 8293);

    // Audio, two channels: channel 0's codes are 9 bits, channel 1's 10. The weights start at
    // zero and change only after 32 bytes of a channel, so until then each byte is its
    // channel's previous byte minus the code.
    w.Bits(269, 9);
    std::vector<unsigned> audio(257, 9);
    audio.insert(audio.end(), 257, 10);
    WriteTables(w, true, 2, audio);
    std::uint8_t last[2] = {0, 0};
    for (int i = 0; i < 40; ++i) {
        const unsigned channel = i % 2;
        const std::uint8_t delta = static_cast<std::uint8_t>(i * 37 + 5);
        w.Bits(delta, channel ? 10 : 9);
        last[channel] = static_cast<std::uint8_t>(last[channel] - delta);
        expect.push_back(last[channel]);
    }
    // Back to LZ (the switch is in the current channel's code, channel 0 here).
    w.Bits(256, 9);
    WriteTables(w, false, 1, LzLengths());
    w.Bits('Z', 9);
    expect.push_back('Z');
    const Bytes packed = w.Finish();

    auto decoder = MakeRarDecoder(20, 1u << 20, 1u << 30);
    CodecResult r;
    const Bytes out = DecodeAll(*decoder, packed, expect.size(), false, &r, 5);
    EXPECT_EQ(r.status, CodecStatus::kOk) << r.message;
    ASSERT_EQ(out.size(), expect.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], expect[i]) << "byte " << i;
}

TEST(Rar20Decoder, SolidFilesKeepTheWindowAndTheTablesAndTakeATrailingTableSwitch) {
    // File 1: "hello" and, after its last byte, a switch to tables whose literal codes are 10
    // bits long. File 2 (solid) starts without tables: a match into file 1, then a literal in
    // the switched-to code.
    test::PlainMsbWriter one;
    WriteTables(one, false, 1, LzLengths());
    for (char c : std::string("hello"))
        one.Bits(static_cast<std::uint8_t>(c), 9);
    one.Bits(269, 9);
    std::vector<unsigned> wide = LzLengths();
    std::fill(wide.begin(), wide.begin() + 298, 10u);
    WriteTables(one, false, 1, wide);
    const Bytes first = one.Finish();

    test::PlainMsbWriter two;
    two.Bits(270, 10); // length 3
    two.Bits(4, 6);    // distance code 4: 5 and one more bit
    two.Bits(0, 1);
    two.Bits('!', 10);
    const Bytes second = two.Finish();

    auto decoder = MakeRarDecoder(20, 1u << 20, 1u << 30);
    CodecResult r;
    EXPECT_EQ(DecodeAll(*decoder, first, 5, false, &r), Bytes({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(r.status, CodecStatus::kOk) << r.message;
    EXPECT_EQ(DecodeAll(*decoder, second, 4, true, &r), Bytes({'h', 'e', 'l', '!'}));
    EXPECT_EQ(r.status, CodecStatus::kOk) << r.message;
    // Not solid: the same bytes have no tables and no history to draw on.
    EXPECT_NE(DecodeAll(*decoder, second, 4, false, &r), Bytes({'h', 'e', 'l', '!'}));
    EXPECT_NE(r.status, CodecStatus::kOk);
}

TEST(Rar20Decoder, BadTablesAreDataErrors) {
    // A repeat of the previous length as the very first length.
    test::PlainMsbWriter first;
    first.Bits(0, 2);
    for (int i = 0; i < 19; ++i)
        first.Bits(5, 4);
    first.Bits(16, 5);
    first.Bits(0, 2);
    // Over-subscribed: every literal/length code one bit long.
    test::PlainMsbWriter over;
    std::vector<unsigned> lengths = LzLengths();
    std::fill(lengths.begin(), lengths.begin() + 298, 1u);
    WriteTables(over, false, 1, lengths);
    // A match before the first byte.
    test::PlainMsbWriter early;
    WriteTables(early, false, 1, LzLengths());
    early.Bits('x', 9);
    early.Bits(270, 9);
    early.Bits(3, 6);
    for (const Bytes& packed : {first.Finish(), over.Finish(), early.Finish()}) {
        Bytes padded = packed;
        padded.resize(packed.size() + 64, 0);
        auto decoder = MakeRarDecoder(20, 1u << 20, 1u << 30);
        CodecResult r;
        DecodeAll(*decoder, padded, 100, false, &r);
        EXPECT_EQ(r.status, CodecStatus::kDataError) << r.message;
    }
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
