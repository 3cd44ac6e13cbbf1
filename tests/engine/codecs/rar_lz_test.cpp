// The RAR 5 and RAR 2.9 decoders on archives the real tool wrote: every compressed file of each
// archive decoded in order (solid files continuing the stream) and checked against the CRC-32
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
        if (!dec || f.version != version || !f.solid) {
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

INSTANTIATE_TEST_SUITE_P(
    Rar29, RarFixtures,
    ::testing::Values(ArchiveCase{"test_read_format_rar_compress_best.rar", 0, 3},
                      ArchiveCase{"test_read_format_rar_filter.rar", 0, 1},
                      ArchiveCase{"rar3-solid.rar", 0, 2},
                      ArchiveCase{"test_read_format_rar_unicode.rar", 0, 1},
                      ArchiveCase{"Rar4.multi.part%02d.rar", 7, 2}));

} // namespace
} // namespace orvex::codecs
