// Listing archives whose headers are enciphered ("PL" records): they list without a password
// with the header seed they were written with, and as damaged with any other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/zip_common.h"
#include "engine/reader/tessel.h"
#include "support/scratch_dir.h"
#include "support/zip_builder.h"
#include "support/zip_crypt_fixtures.h"

namespace orvex {
namespace {

struct Listed {
    bool ok = false;
    TArcType type = atNA;
    std::vector<std::string> names;
    std::vector<int> errors;
};

Listed List(const std::string& path, const TSeedKeyRecord& seed, bool fromStream) {
    TTessel t;
    Listed l;
    t.SeedHeaderKeys = seed;
    t.FileSpec = {"*"};
    t.OnError = [&](Sender, const std::string&, const std::string&, const std::string&, int code) {
        l.errors.push_back(code);
    };
    t.OnRead = [&](Sender s, Int64, int) { l.names.push_back(s.Entry.FileName); };
    if (fromStream) {
        const std::string bytes = test::ReadFileBytes(path);
        TMemoryStream32 in(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        l.ok = t.Activate(in);
    } else {
        t.SetArchiveFile(path);
        l.type = t.ArcType();
        l.ok = t.Activate();
    }
    return l;
}

TEST(TesselEnciphered, ListsWithItsSeedAndAsDamagedWithAnother) {
    const std::vector<std::string> names = {"first.txt", "folder\\second.txt", "third"};
    test::ZipLayout plain = test::ZipBuilder()
                                .Add("first.txt", "one")
                                .Add("folder/second.txt", "two two")
                                .Add("third", std::string(5000, 't'))
                                .Build();
    const TSeedKeyRecord other = {{kDefaultHeaderSeedKeys.Key[0],
                                   kDefaultHeaderSeedKeys.Key[1] ^ 0x100u,
                                   kDefaultHeaderSeedKeys.Key[2]}};
    struct Case {
        const char* what;
        bool encipherEnd;
        bool otherSeed;
        bool fromStream;
    };
    const Case cases[] = {
        {"plain end record", false, false, false},
        {"enciphered end record", true, false, false},
        {"from a stream", false, false, true},
        {"another seed", false, true, false},
        {"another seed, enciphered end record", true, true, false},
        {"another seed, from a stream", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = plain.bytes;
        test::EncipherZipHeaders(bytes, kDefaultHeaderSeedKeys, c.encipherEnd);
        ASSERT_EQ(bytes[1], 'L');
        test::ScratchDir dir;
        const std::string path = dir.Write("e.zip", std::string(bytes.begin(), bytes.end()));
        const Listed l = List(path, c.otherSeed ? other : kDefaultHeaderSeedKeys, c.fromStream);
        if (!c.otherSeed) {
            EXPECT_TRUE(l.ok);
            if (!c.fromStream) {
                EXPECT_EQ(l.type, atZip);
            }
            EXPECT_EQ(l.names, names);
            EXPECT_TRUE(l.errors.empty());
        } else {
            // Damaged: nothing listed, and a bad header (25114) or a directory-less archive
            // with nobody to answer the corrupt-header question (25281) reported.
            EXPECT_TRUE(l.names.empty());
            EXPECT_FALSE(l.errors.empty()) << "a wrong seed listed without complaint";
        }
    }
}

} // namespace
} // namespace orvex
