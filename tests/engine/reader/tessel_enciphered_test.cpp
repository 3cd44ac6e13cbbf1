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

// Checks that ZIP archives whose headers were enciphered by test::EncipherZipHeaders list only
// when TTessel is given the matching header seed. List sets the seed, a "*" file spec and
// recording handlers on a fresh TTessel, then activates it on either the file path or an in-memory
// copy of its bytes. It collects the result flag, the detected type, each OnRead entry name and
// each OnError code into Listed. The test rebuilds the same three-member archive for every case
// and varies the end-record form, the signature variant, the seed and the source.
struct Listed {
    bool ok = false;
    TArcType type = atNA;
    std::vector<std::string> names;
    std::vector<int> errors;
};

// SeedHeaderKeys must be set before Activate, since the walk reads the enciphered headers at once.
// On the stream path ArcType is never asked, so type stays atNA there.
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
    auto plain = [](test::ZipBuilder::EndForm end) {
        return test::ZipBuilder()
            .Add("first.txt", "one")
            .Add("folder/second.txt", "two two")
            .Add("third", std::string(5000, 't'))
            .End(end)
            .Build()
            .bytes;
    };
    using End = test::ZipBuilder::EndForm;
    // Differs from the default seed in a single bit of its middle key, enough for the wrong-seed
    // cases to be refused.
    const TSeedKeyRecord other = {{kDefaultHeaderSeedKeys.Key[0],
                                   kDefaultHeaderSeedKeys.Key[1] ^ 0x100u,
                                   kDefaultHeaderSeedKeys.Key[2]}};
    struct Case {
        const char* what;
        End end;
        bool encipherEnd;
        char variant; // 'L': "PL" headers, 'N': the engine's 64-bit "PN" form
        bool otherSeed;
        bool fromStream;
    };
    const Case cases[] = {
        {"plain end record", End::Standard, false, 'L', false, false},
        {"enciphered end record", End::Standard, true, 'L', false, false},
        {"from a stream", End::Standard, false, 'L', false, true},
        {"PN headers", End::Standard, false, 'N', false, false},
        {"engine end record, enciphered", End::Engine64, true, 'L', false, false},
        {"another seed", End::Standard, false, 'L', true, false},
        {"another seed, enciphered end record", End::Standard, true, 'L', true, false},
        {"another seed, engine end record", End::Engine64, true, 'N', true, false},
        {"another seed, from a stream", End::Standard, false, 'L', true, true},
    };
    // Each case builds fresh bytes and a fresh scratch folder, so no case sees another's file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = plain(c.end);
        test::EncipherZipHeaders(bytes, kDefaultHeaderSeedKeys, c.encipherEnd, c.variant);
        // After enciphering, the signature's second byte must be the variant letter, which
        // confirms the headers were really rewritten before listing.
        ASSERT_EQ(bytes[1], c.variant);
        test::ScratchDir dir;
        const std::string path = dir.Write("e.zip", std::string(bytes.begin(), bytes.end()));
        const Listed l = List(path, c.otherSeed ? other : kDefaultHeaderSeedKeys, c.fromStream);
        if (!c.otherSeed) {
            EXPECT_TRUE(l.ok);
            if (!c.fromStream) {
                EXPECT_EQ(l.type, atZip);
            }
            // Names come back with "\" where the archive stored "/", as in "folder\second.txt".
            EXPECT_EQ(l.names, names);
            EXPECT_TRUE(l.errors.empty());
        } else {
            // Damaged: nothing listed, and a bad header (25114) or a directory-less archive
            // with nobody to answer the corrupt-header question (25281) reported.
            EXPECT_TRUE(l.names.empty());
            // Only the presence of an error is checked, since either of the two codes above may be
            // reported.
            EXPECT_FALSE(l.errors.empty()) << "a wrong seed listed without complaint";
        }
    }
}

} // namespace
} // namespace orvex
