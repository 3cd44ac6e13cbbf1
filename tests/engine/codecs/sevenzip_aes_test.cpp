#include "engine/codecs/aes/sevenzip_aes.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plain_7z_folder.h"
#include "support/chunk_source.h"
#include "support/sample_data.h"
#include "support/scratch_dir.h"
#include "support/shell_run.h"

namespace orvex::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;
using Iv = std::array<std::uint8_t, 16>;

struct Decrypted {
    CodecResult result;
    Bytes out;
};

Decrypted Decrypt(const Key& key, const Iv& iv, const Bytes& in, std::size_t chunk,
                  std::size_t readSize) {
    Decrypted d;
    SevenZipAesDecoder dec;
    dec.Start(key, iv, test::ChunkSource(in, chunk));
    Bytes buf(readSize);
    for (;;) {
        const std::size_t n = dec.Read(buf.data(), buf.size());
        d.out.insert(d.out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < buf.size()) break;
    }
    d.result = dec.Result();
    return d;
}

Bytes Encrypt(const Key& key, const Iv& iv, const Bytes& data, std::size_t piece) {
    Bytes out;
    SevenZipAesEncoder enc;
    enc.Start(key, iv, [&](const std::uint8_t* p, std::size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
    });
    for (std::size_t pos = 0; pos < data.size(); pos += piece)
        EXPECT_TRUE(enc.Write(data.data() + pos, std::min(piece, data.size() - pos)));
    EXPECT_TRUE(enc.Finish());
    return out;
}

TEST(SevenZipAes, PropertiesParseAndSerialize) {
    SevenZipAesProps p;
    p.cyclesPower = 19;
    p.salt = {1, 2, 3, 4, 5};
    p.iv = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    const Bytes stored = SerializeSevenZipAesProps(p);
    // cycles | salt | IV, then salt size - 1 (4) and IV size - 1 (15) in nibbles.
    ASSERT_GE(stored.size(), 2u);
    EXPECT_EQ(stored[0], 0xC0 | 19);
    EXPECT_EQ(stored[1], 0x4F);
    EXPECT_EQ(stored.size(), 2u + 5 + 16);
    const auto back = ParseSevenZipAesProps(stored);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cyclesPower, 19u);
    EXPECT_EQ(back->salt, p.salt);
    EXPECT_EQ(back->iv, p.iv);

    // What the peer tools write: no salt, an 8-byte IV padded with zeros.
    const Bytes peer = {0x40 | 19, 0x07, 1, 2, 3, 4, 5, 6, 7, 8};
    const auto q = ParseSevenZipAesProps(peer);
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->salt.empty());
    EXPECT_EQ(q->iv, (Iv{1, 2, 3, 4, 5, 6, 7, 8}));
    // Only the cycle count.
    const auto r = ParseSevenZipAesProps(Bytes{63});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cyclesPower, 63u);
    EXPECT_EQ(r->iv, Iv{});

    const Bytes malformed[] = {
        {},                                           // nothing
        {0xC0 | 19},                                  // the sizes byte missing
        {0x40 | 19, 0x07, 1, 2, 3},                   // IV cut short
        {0x40 | 19, 0x07, 1, 2, 3, 4, 5, 6, 7, 8, 9}, // a byte too many
        {0x13, 0x00},                                 // no salt or IV, yet more bytes
    };
    for (const Bytes& m : malformed)
        EXPECT_FALSE(ParseSevenZipAesProps(m)) << m.size();
}

TEST(SevenZipAes, KeyDerivationRulesAndCancel) {
    SevenZipAesProps p;
    p.salt = {0xAA, 0xBB};
    // 63 cycles: salt and UTF-16LE password, zero-padded; no hashing.
    p.cyclesPower = 63;
    auto key = DeriveSevenZipKey(p, "pé");
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, (Key{0xAA, 0xBB, 'p', 0, 0xE9, 0}));
    // A character outside the basic plane is a surrogate pair.
    key = DeriveSevenZipKey(p, "\xF0\x9F\x94\x91");
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, (Key{0xAA, 0xBB, 0x3D, 0xD8, 0x11, 0xDD}));

    p.cyclesPower = 25;
    EXPECT_FALSE(DeriveSevenZipKey(p, "x"));
    p.cyclesPower = 0; // one round: SHA-256(salt, password, 8 zero bytes)
    const auto one = DeriveSevenZipKey(p, "x");
    p.cyclesPower = 1;
    const auto two = DeriveSevenZipKey(p, "x");
    ASSERT_TRUE(one && two);
    EXPECT_NE(*one, *two);

    bool cancel = true;
    p.cyclesPower = 24;
    EXPECT_FALSE(DeriveSevenZipKey(p, "x", &cancel));
}

// Known answers from the peer tools: an encrypted archive of a known file, its salt, IV and
// cycle count read from the header; our key and decryption must give the file back.
TEST(SevenZipAes, DecryptsWhatThePeerToolsEncrypt) {
    if (!test::HaveTool("7z") || !test::HaveTool("7zz")) GTEST_SKIP() << "7z or 7zz missing";
    test::ScratchDir dir;
    const Bytes data = test::Concat({test::Text(100000, 5), test::RandomBytes(333, 6)});
    dir.Write("file.dat", std::string(data.begin(), data.end()));
    struct Case {
        const char* tool;
        std::string password;
        const char* extra;
    };
    const Case cases[] = {
        {"7z", "secret", ""},
        {"7zz", "p\xC3\xA4sswort \xF0\x9F\x94\x91", ""}, // non-ASCII, one outside the BMP
        {"7zz", std::string(60, 'k'), ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + std::string(" ") + c.password);
        const std::string name = "e" + std::to_string(n++) + ".7z";
        const auto r = test::RunShell(std::string(c.tool) + " a -mhc=off -mf=off -m0=Copy " +
                                          test::ShellQuote("-p" + c.password) + c.extra + " " +
                                          name + " file.dat",
                                      dir.Path());
        ASSERT_EQ(r.status, 0) << r.err;
        const auto folder = test::ReadPlain7zFolder(test::ReadFileBytes(dir / name));
        ASSERT_TRUE(folder);
        ASSERT_EQ(folder->packed.size(), 1u);
        const auto aes =
            std::find_if(folder->coders.begin(), folder->coders.end(), [](const auto& coder) {
                return coder.id == Bytes{0x06, 0xF1, 0x07, 0x01};
            });
        ASSERT_NE(aes, folder->coders.end());
        const auto props = ParseSevenZipAesProps(aes->props);
        ASSERT_TRUE(props);
        EXPECT_EQ(props->cyclesPower, 19u);
        const auto key = DeriveSevenZipKey(*props, c.password);
        ASSERT_TRUE(key);
        const Bytes& packed = folder->packed[0];
        EXPECT_EQ(packed.size() % 16, 0u);
        const Decrypted d = Decrypt(*key, props->iv, packed, 1000, 777);
        EXPECT_EQ(d.result.status, CodecStatus::kOk) << d.result.message;
        ASSERT_GE(d.out.size(), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), d.out.begin()));

        // Our encoder with the same key and IV gives the same bytes.
        EXPECT_TRUE(Encrypt(*key, props->iv, data, 4097) == packed);

        // A wrong password decrypts to other bytes, without a failure of its own.
        const auto wrong = DeriveSevenZipKey(*props, c.password + "!");
        ASSERT_TRUE(wrong);
        const Decrypted w = Decrypt(*wrong, props->iv, packed, 1 << 16, 1 << 16);
        EXPECT_EQ(w.result.status, CodecStatus::kOk);
        EXPECT_EQ(w.out.size(), packed.size());
        EXPECT_FALSE(std::equal(data.begin(), data.end(), w.out.begin()));
    }
}

TEST(SevenZipAes, RoundTripsWithZeroPaddingAndRefusesAShortBlock) {
    Key key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(i * 7);
    const Iv iv{1, 2, 3};
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 65536u, 100003u}) {
        SCOPED_TRACE(size);
        const Bytes data = test::RandomBytes(size, static_cast<std::uint32_t>(size));
        const Bytes packed = Encrypt(key, iv, data, 13);
        EXPECT_EQ(packed.size(), (size + 15) / 16 * 16);
        const Decrypted d = Decrypt(key, iv, packed, 5, 1000);
        EXPECT_EQ(d.result.status, CodecStatus::kOk);
        EXPECT_EQ(d.result.inputConsumed, packed.size());
        ASSERT_EQ(d.out.size(), packed.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), d.out.begin()));
        EXPECT_TRUE(std::all_of(d.out.begin() + static_cast<std::ptrdiff_t>(size), d.out.end(),
                                [](std::uint8_t b) { return b == 0; }));
        if (size > 0) {
            // Cut inside the last block.
            const Bytes cut(packed.begin(), packed.end() - 5);
            const Decrypted c = Decrypt(key, iv, cut, 7, 4096);
            EXPECT_EQ(c.result.status, CodecStatus::kDataError);
            EXPECT_EQ(c.out.size() % 16, 0u);
            EXPECT_LE(c.out.size(), cut.size());
        }
    }

    // Read errors and cancel.
    const Bytes packed = Encrypt(key, iv, test::RandomBytes(200000, 1), 1 << 16);
    SevenZipAesDecoder dec;
    dec.Start(key, iv, [](std::uint8_t*, std::size_t) -> std::int64_t { return -1; });
    Bytes buf(100);
    EXPECT_EQ(dec.Read(buf.data(), buf.size()), 0u);
    EXPECT_EQ(dec.Result().status, CodecStatus::kReadError);
    bool cancel = true;
    dec.Start(key, iv, test::ChunkSource(packed, 100), &cancel);
    EXPECT_EQ(dec.Read(buf.data(), buf.size()), 0u);
    EXPECT_EQ(dec.Result().status, CodecStatus::kCancelled);
}

} // namespace
} // namespace orvex::codecs
