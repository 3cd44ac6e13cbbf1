// The RAR 5 and RAR 2.9 decoders on archives the real tool wrote: every compressed file of each
// archive decoded in order by one decoder (solid files continuing the stream, the others
// starting afresh) and checked against the CRC-32
// its header stores; then damaged and cut packed data, which must fail cleanly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/codecs/rar/rar_decoder.h"
#include "tests/support/bit_writer.h"
#include "tests/support/rar_packed.h"

namespace orvex::codecs {
namespace {

const std::string kRarDir = "/work/shared/fixtures/external/rar/";

struct Decoded {
    CodecResult result;
    std::string out;
};

Decoded DecodeOne(RarDecoder& dec, const std::string& packed, std::uint64_t size, bool solid,
                  std::size_t chunk = 4096) {
    Decoded d;
    std::size_t at = 0;
    CodecSource source = [&](std::uint8_t* buf, std::size_t cap) -> std::int64_t {
        const std::size_t n = std::min({cap, chunk, packed.size() - at});
        std::memcpy(buf, packed.data() + at, n);
        at += n;
        return static_cast<std::int64_t>(n);
    };
    CodecSink sink = [&](const std::uint8_t* p, std::size_t n) {
        d.out.append(reinterpret_cast<const char*>(p), n);
        return true;
    };
    d.result = dec.Decode(source, size, solid, sink);
    return d;
}

std::uint32_t Crc(const std::string& s) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::vector<std::string> Volumes(const std::string& first, int count) {
    std::vector<std::string> v;
    if (count == 0) return {kRarDir + first};
    for (int i = 1; i <= count; i++) {
        char name[64];
        std::snprintf(name, sizeof name, first.c_str(), i);
        v.push_back(kRarDir + name);
    }
    return v;
}

struct ArchiveCase {
    const char* name; // printf pattern for volume sets
    int volumes;
    unsigned minDecoded; // compressed files expected in it
};

class RarFixtures : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(RarFixtures, EveryFileMatchesItsCrc) {
    const ArchiveCase& c = GetParam();
    const std::vector<std::string> paths = Volumes(c.name, c.volumes);
    if (!std::filesystem::exists(paths[0])) GTEST_SKIP() << "fixture missing: " << paths[0];
    const std::vector<test::RarPacked> files = test::WalkRar(paths);
    std::unique_ptr<RarDecoder> dec;
    unsigned decoded = 0;
    unsigned version = 0;
    for (const test::RarPacked& f : files) {
        if (f.directory || f.version == 0) continue;
        if (!dec || f.version != version) {
            dec = MakeRarDecoder(f.version, f.dictionary, std::uint64_t{1} << 32);
            version = f.version;
        }
        ASSERT_NE(dec, nullptr) << f.name;
        const Decoded d = DecodeOne(*dec, f.packed, f.unpSize, f.solid);
        EXPECT_EQ(d.result.status, CodecStatus::kOk) << f.name << ": " << d.result.message;
        EXPECT_EQ(d.out.size(), f.unpSize) << f.name;
        EXPECT_EQ(d.result.outputProduced, f.unpSize) << f.name;
        EXPECT_EQ(Crc(d.out), f.crc) << f.name;
        decoded++;
    }
    EXPECT_GE(decoded, c.minDecoded);
}

INSTANTIATE_TEST_SUITE_P(
    Rar5, RarFixtures,
    ::testing::Values(ArchiveCase{"test_read_format_rar5_compressed.rar", 0, 1},
                      ArchiveCase{"test_read_format_rar5_multiple_files_solid.rar", 0, 4},
                      ArchiveCase{"Rar5.multi.part%02d.rar", 6, 2}));

INSTANTIATE_TEST_SUITE_P(Rar29, RarFixtures,
                         ::testing::Values(ArchiveCase{"test_read_format_rar_compress_best.rar", 0,
                                                       3},
                                           ArchiveCase{"test_read_format_rar_filter.rar", 0, 1},
                                           ArchiveCase{"rar3-solid.rar", 0, 2},
                                           ArchiveCase{"test_read_format_rar_unicode.rar", 0, 1},
                                           ArchiveCase{"Rar4.multi.part%02d.rar", 7, 2}));

// One compressed file of a fixture.
test::RarPacked FixtureFile(const std::string& archive, const std::string& name) {
    for (const test::RarPacked& f : test::WalkRar({kRarDir + archive}))
        if (f.name == name) return f;
    return {};
}

// Cut and damaged packed data: a cut stream never reports success, damage never makes the
// decoder write more than the file's size (run under ASan, this is the bounds check), and a
// source that hands over one byte at a time decodes the same as a large one.
TEST(RarDamage, CutAndFlippedDataFailCleanly) {
    const std::pair<const char*, const char*> cases[] = {
        {"test_read_format_rar5_compressed.rar", "test.bin"},
        {"test_read_format_rar_compress_best.rar", "testdir\\LibarchiveAddingTest.html"},
        {"test_read_format_rar_filter.rar", "bsdcat.exe"},
    };
    for (const auto& [archive, name] : cases) {
        if (!std::filesystem::exists(kRarDir + archive)) GTEST_SKIP() << "fixtures missing";
        const test::RarPacked f = FixtureFile(archive, name);
        ASSERT_FALSE(f.packed.empty()) << archive << " " << name;
        SCOPED_TRACE(name);
        auto fresh = [&] { return MakeRarDecoder(f.version, f.dictionary, 1ull << 32); };

        const Decoded whole = DecodeOne(*fresh(), f.packed, f.unpSize, false, 1);
        ASSERT_EQ(whole.result.status, CodecStatus::kOk) << whole.result.message;
        EXPECT_EQ(Crc(whole.out), f.crc);

        for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, f.packed.size() / 4,
                                      f.packed.size() / 2, f.packed.size() - 16}) {
            const Decoded d = DecodeOne(*fresh(), f.packed.substr(0, cut), f.unpSize, false);
            EXPECT_NE(d.result.status, CodecStatus::kOk) << "cut at " << cut;
            EXPECT_LT(d.out.size(), f.unpSize) << "cut at " << cut;
            EXPECT_EQ(d.out.size(), d.result.outputProduced);
        }
        const std::size_t step = std::max<std::size_t>(1, f.packed.size() / 97);
        for (std::size_t at = 0; at < f.packed.size(); at += step) {
            std::string bad = f.packed;
            bad[at] = static_cast<char>(bad[at] ^ 0x5A);
            const Decoded d = DecodeOne(*fresh(), bad, f.unpSize, false);
            EXPECT_LE(d.out.size(), f.unpSize) << "flip at " << at;
            if (d.result.status == CodecStatus::kOk) {
                EXPECT_EQ(d.out.size(), f.unpSize) << "flip at " << at;
            }
        }
    }
}

TEST(RarDamage, HostileFixturesAreRefused) {
    for (const char* archive : {"hostile-test_read_format_rar_invalid1.rar"}) {
        if (!std::filesystem::exists(kRarDir + archive)) GTEST_SKIP() << "fixtures missing";
        unsigned tried = 0;
        for (const test::RarPacked& f : test::WalkRar({kRarDir + archive})) {
            if (f.directory || f.version == 0) continue;
            auto dec = MakeRarDecoder(f.version, f.dictionary, 1ull << 32);
            ASSERT_NE(dec, nullptr);
            const Decoded d = DecodeOne(*dec, f.packed, f.unpSize, false);
            EXPECT_NE(d.result.status, CodecStatus::kOk) << archive;
            tried++;
        }
        EXPECT_GT(tried, 0u) << archive;
    }
}

// A RAR 2.9 LZ stream written by hand: fresh tables in which the main code has 'A', 256 and
// 257 (two bits each), then an optional filter (257 and its bytes), four 'A's and the end of
// the file.
std::string Rar29Stream(const std::vector<std::uint8_t>& filter) {
    test::PlainMsbWriter w;
    w.Bits(0, 2); // LZ block, fresh tables
    for (unsigned sym = 0; sym < 20; sym++)
        w.Bits(sym == 0 || sym == 2 || sym == 18 || sym == 19 ? 2 : 0, 4);
    // level code: 0 -> 00, 2 -> 01, 18 -> 10, 19 -> 11
    auto zeros = [&](unsigned n) {
        while (n > 0) {
            if (n >= 11) {
                const unsigned m = std::min(n, 138u);
                w.Code(3, 2), w.Bits(m - 11, 7), n -= m;
            } else if (n >= 3) {
                w.Code(2, 2), w.Bits(n - 3, 3), n = 0;
            } else {
                w.Code(0, 2), n--;
            }
        }
    };
    zeros(65), w.Code(1, 2), zeros(190), w.Code(1, 2), w.Code(1, 2), zeros(404 - 258);
    // main code: 'A' -> 00, 256 -> 01, 257 -> 10
    if (!filter.empty()) {
        w.Code(2, 2);
        w.Bits(0xA6, 8); // new filter, length given, 7 + next byte bytes of code
        w.Bits(static_cast<std::uint32_t>(filter.size() - 7), 8);
        for (std::uint8_t b : filter)
            w.Byte(b);
    }
    for (int i = 0; i < 4; i++)
        w.Code(0, 2);
    w.Code(1, 2), w.Bits(0, 2); // end of file, tables kept
    const std::vector<std::uint8_t> bytes = w.Finish();
    return {bytes.begin(), bytes.end()};
}

// A filter's bytes: filter number 1 (the first, new), block start 0, length 4, then a program.
std::vector<std::uint8_t> FilterBytes(std::uint32_t number, std::vector<std::uint8_t> program) {
    test::PlainMsbWriter c;
    c.Bits(number, 6), c.Bits(0, 6), c.Bits(4, 6),
        c.Bits(static_cast<std::uint32_t>(program.size()), 6);
    for (std::uint8_t b : program)
        c.Byte(b);
    return c.Finish();
}

TEST(Rar29Filters, OnlyStandardProgramsRun) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> filter;
        CodecStatus status;
    };
    const Case cases[] = {
        {"no filter", {}, CodecStatus::kOk},
        // a well-formed program (its first byte is the xor of the rest) that is not standard
        {"unknown program", FilterBytes(1, {4, 1, 2, 3, 4}), CodecStatus::kUnsupported},
        {"a filter never defined", FilterBytes(6, {4, 1, 2, 3, 4}), CodecStatus::kDataError},
    };
    for (const Case& c : cases) {
        auto dec = MakeRarDecoder(29, 1 << 20, 1ull << 32);
        const Decoded d = DecodeOne(*dec, Rar29Stream(c.filter), 4, false);
        EXPECT_EQ(d.result.status, c.status) << c.what << ": " << d.result.message;
        EXPECT_EQ(d.out, c.status == CodecStatus::kOk ? "AAAA" : "") << c.what;
    }
}

// A RAR 5 stream written by hand: one last block with tables in which the main code has 'A' and
// 256 (two bits each), a filter of the given type over [0, filterLength), then four 'A's.
std::string Rar5Stream(unsigned filterType, unsigned filterLength) {
    std::vector<bool> bits;
    auto put = [&](std::uint32_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;)
            bits.push_back((v >> i) & 1);
    };
    for (unsigned sym = 0; sym < 20; sym++)
        put(sym == 0 || sym == 2 || sym == 18 || sym == 19 ? 2 : 0, 4);
    // level code: 0 -> 00, 2 -> 01, 18 -> 10, 19 -> 11
    auto zeros = [&](unsigned n) {
        while (n > 0) {
            if (n >= 11) {
                const unsigned m = std::min(n, 138u);
                put(3, 2), put(m - 11, 7), n -= m;
            } else if (n >= 3) {
                put(2, 2), put(n - 3, 3), n = 0;
            } else {
                put(0, 2), n--;
            }
        }
    };
    zeros(65), put(1, 2), zeros(190), put(1, 2), zeros(306 + 64 + 16 + 44 - 257);
    // main code: 'A' -> 00, 256 -> 01; a filter: start 0 and its length as one byte each
    put(1, 2), put(0, 2), put(0, 8), put(0, 2), put(filterLength, 8), put(filterType, 3);
    for (int i = 0; i < 4; i++)
        put(0, 2);
    const std::size_t size = (bits.size() + 7) / 8;
    const unsigned lastBits = static_cast<unsigned>(bits.size() - (size - 1) * 8);
    std::string out;
    const unsigned flags = 0x80 | 0x40 | (lastBits - 1);
    out += static_cast<char>(flags);
    out += static_cast<char>(0x5A ^ flags ^ size);
    out += static_cast<char>(size);
    std::string body(size, '\0');
    for (std::size_t i = 0; i < bits.size(); i++)
        if (bits[i]) body[i / 8] = static_cast<char>(body[i / 8] | (0x80 >> (i % 8)));
    return out + body;
}

TEST(Rar5Filters, UnknownTypesAndBlocksPastTheFileFail) {
    struct Case {
        const char* what;
        unsigned type;
        unsigned length;
        CodecStatus status;
    };
    const Case cases[] = {
        {"ARM over the four bytes", 3, 4, CodecStatus::kOk},
        {"a filter type that does not exist", 5, 4, CodecStatus::kUnsupported},
        {"an E8 block past the file's end", 1, 8, CodecStatus::kDataError},
    };
    for (const Case& c : cases) {
        auto dec = MakeRarDecoder(50, 1 << 20, 1ull << 32);
        const Decoded d = DecodeOne(*dec, Rar5Stream(c.type, c.length), 4, false);
        EXPECT_EQ(d.result.status, c.status) << c.what << ": " << d.result.message;
        if (c.status == CodecStatus::kOk) {
            EXPECT_EQ(d.out, "AAAA") << c.what;
        } else {
            EXPECT_LT(d.out.size(), 4u) << c.what;
        }
    }
}

} // namespace
} // namespace orvex::codecs
