// The ZIP ciphers checked against the archivers that are their reference: what zip and 7z
// encrypt, our ciphers decipher; what our ciphers encrypt, unzip and 7z extract.
#include "engine/zip/zip_crypt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/crc.h"
#include "engine/core/decompress.h"
#include "engine/core/zip_common.h"
#include "engine/zip/zip_central.h"
#include "support/scratch_dir.h"
#include "support/zip_crypt_fixtures.h"

namespace orvex {
namespace {

using test::AesExtra;
using test::HavePeer;
using test::OneEntryZip;
using test::ReadFileBytes;
using test::ScratchDir;
using test::Shell;
using test::ShellQuote;

// The date-time given to every entry this file builds.
constexpr DWord kDosDate = test::kFixtureDosDate;

// Reads a whole file into a byte vector for the entry parser.
std::vector<std::uint8_t> FileVector(const std::string& path) {
    const std::string s = ReadFileBytes(path);
    return {s.begin(), s.end()};
}

// Text and binary bytes, long enough to run the AES counter past a carry out of its first
// byte (256 blocks).
std::string Sample(std::size_t n) {
    std::string s;
    std::uint32_t x = 12345;
    while (s.size() < n) {
        // A linear congruential step from a fixed seed, so every run produces the same sample.
        x = x * 1103515245u + 12345u;
        // Alternates every 700 bytes between lowercase letters and bytes taken from bits 16 to 23
        // of the state: 0–699 are letters, 700–1399 are binary, and so on.
        s += (s.size() / 700) % 2 == 0 ? static_cast<char>('a' + (x >> 16) % 26)
                                       : static_cast<char>(x >> 16);
    }
    return s;
}

std::string PeerOutput(const std::string& cmd) {
    std::string out;
    // If popen fails, the result is empty and cannot equal the sample, so the extract checks fail
    // rather than crash. The exit status is ignored; only the output is compared.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// ---- traditional cipher ----

struct TraditionalPeerCase {
    const char* tool;
    const char* command; // run in the source folder; A is the archive
    bool descriptor;     // whether the tool writes the entry with flag bit 3
};

TEST(ZipCryptTraditional, DeciphersWhatPeersEncrypt) {
    const TraditionalPeerCase cases[] = {
        {"zip", "zip -q -0 -P 'pa55 word' A f.bin", true},
        {"7z", "7z a -tzip -mx0 -mem=ZipCrypto '-ppa55 word' A f.bin", false},
    };
    const std::string plain = Sample(5000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // GTEST_SKIP returns from the whole test, so a missing first tool also skips the cases
        // after it.
        if (!HavePeer(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
        ScratchDir dir;
        dir.Write("src/f.bin", plain);
        std::string cmd = c.command;
        // Puts the quoted archive path in place of the A placeholder in the command.
        cmd.replace(cmd.find(" A "), 3, " " + ShellQuote(dir / "a.zip") + " ");
        ASSERT_TRUE(Shell("cd " + ShellQuote(dir / "src") + " && " + cmd));
        const std::vector<std::uint8_t> z = FileVector(dir / "a.zip");
        const test::ZipEntryFields e = test::ZipEntries(z).at(0);
        ASSERT_EQ(e.method, 0);
        // Stored data, grown only by the 12-byte encryption header that the data slice below steps
        // over.
        ASSERT_EQ(e.packed, plain.size() + kZipCryptHeaderSize);
        EXPECT_EQ((e.flags & 8) != 0, c.descriptor);

        std::uint8_t header[kZipCryptHeaderSize];
        std::copy_n(z.begin() + static_cast<std::ptrdiff_t>(e.dataPos), sizeof header, header);
        TZipCryptKeys keys;
        // The keys are set from the password and run over the header, and the header's check bytes
        // are compared with the value from flags, CRC and date-time. The key state left afterwards
        // is what deciphers the data.
        ASSERT_TRUE(TestZipCryptHeader(keys, kZipStandardKeys, "pa55 word", header,
                                       ZipCryptCheck(e.flags, e.crc, e.dosDateTime)));
        std::vector<std::uint8_t> data(z.begin() + static_cast<std::ptrdiff_t>(e.dataPos + 12),
                                       z.begin() +
                                           static_cast<std::ptrdiff_t>(e.dataPos + e.packed));
        // Uneven pieces: the key state runs on from one call to the next.
        std::size_t at = 0;
        // Pieces of 1, 2, 13 and 1000 bytes use 1016 bytes, and the last call takes the other
        // 3984.
        for (std::size_t piece : {1u, 2u, 13u, 1000u}) {
            keys.Decipher(data.data() + at, piece);
            at += piece;
        }
        keys.Decipher(data.data() + at, data.size() - at);
        EXPECT_EQ(std::string(data.begin(), data.end()), plain);
    }
}

TEST(ZipCryptTraditional, PeersExtractWhatWeEncrypt) {
    if (!HavePeer("unzip")) GTEST_SKIP() << "unzip is not installed";
    const std::string plain = Sample(3000);
    const DWord crc = Crc32(plain.data(), plain.size());
    // Flags 1 alone and 1 with the descriptor bit, which switches the check value from the CRC to
    // the DOS time.
    for (const Word flags : {Word{1}, Word{1 | 8}}) {
        SCOPED_TRACE(flags);
        TZipCryptKeys keys;
        std::uint8_t header[kZipCryptHeaderSize];
        ASSERT_TRUE(MakeZipCryptHeader(keys, kZipStandardKeys, "sesame",
                                       ZipCryptCheck(flags, crc, kDosDate), header));
        std::string data = plain;
        // The keys left by the header continue on the data, in the same order that the extract
        // side uses.
        keys.Encipher(reinterpret_cast<std::uint8_t*>(data.data()), data.size());
        const std::string packed =
            std::string(reinterpret_cast<char*>(header), sizeof header) + data;
        ScratchDir dir;
        dir.Write("a.zip",
                  OneEntryZip("f.bin", packed, flags, 0, crc, static_cast<DWord>(plain.size())));
        EXPECT_EQ(PeerOutput("unzip -p -P sesame " + ShellQuote(dir / "a.zip") + " 2>/dev/null"),
                  plain);
        // A password differing only in case must not give the plaintext, so the password bytes are
        // used as they are.
        EXPECT_NE(PeerOutput("unzip -p -P Sesame " + ShellQuote(dir / "a.zip") + " 2>/dev/null"),
                  plain);
    }
}

TEST(ZipCryptTraditional, HeaderCarriesTheCheckBytesAndFreshRandomBytes) {
    std::uint8_t a[kZipCryptHeaderSize], b[kZipCryptHeaderSize];
    TZipCryptKeys ka, kb;
    ASSERT_TRUE(MakeZipCryptHeader(ka, kZipStandardKeys, "pw", 0xA1B2C3D4u, a));
    ASSERT_TRUE(MakeZipCryptHeader(kb, kZipStandardKeys, "pw", 0xA1B2C3D4u, b));
    TZipCryptKeys d;
    // Init resets the key state, so each header is deciphered from the same start.
    d.Init(kZipStandardKeys, "pw");
    d.Decipher(a, sizeof a);
    d.Init(kZipStandardKeys, "pw");
    d.Decipher(b, sizeof b);
    // The last two header bytes carry the high half of the check in little-endian order:
    // 0xA1B2C3D4 gives 0xB2 at 10 and 0xA1 at 11.
    EXPECT_EQ(a[10], 0xB2);
    EXPECT_EQ(a[11], 0xA1);
    // Ten random bytes: two headers alike would mean the source is not random.
    EXPECT_FALSE(std::equal(a, a + 10, b));
}

TEST(ZipCryptTraditional, CheckValueFollowsTheDescriptorFlag) {
    EXPECT_EQ(ZipCryptCheck(0x0001, 0x11223344u, 0x5A6B7C8Du), 0x11223344u);
    // Flag bit 3: the DOS time (low word of the date-time) takes the CRC's place.
    EXPECT_EQ(ZipCryptCheck(0x0009, 0x11223344u, 0x5A6B7C8Du), 0x7C8D0000u);
}

// ---- seeds ----

TEST(ZipCryptSeeds, DecimalTextsAndDefaults) {
    struct Case {
        const char *k0, *k1, *k2;
        bool ok;
    };
    // Only plain decimal digits within 32 bits pass; a sign, a space, a trailing letter, an empty
    // text or a hex prefix each refuse the whole set.
    const Case cases[] = {
        {"1", "2", "3", true},           {"0", "4294967295", "305419896", true},
        {"4294967296", "2", "3", false}, // one above 32 bits
        {"-1", "2", "3", false},         {"+1", "2", "3", false},
        {" 1", "2", "3", false},         {"1x", "2", "3", false},
        {"1", "", "3", false},           {"0x10", "2", "3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.k0) + " " + c.k1 + " " + c.k2);
        // A header-key seed starts from kDefaultHeaderSeedKeys, which the refused cases rely on.
        TSeedKeys k(skHeaderKeys);
        EXPECT_EQ(k.SetKeys(c.k0, c.k1, c.k2), c.ok);
        if (c.ok)
            EXPECT_EQ(k.Record(), (TSeedKeyRecord{{static_cast<DWord>(std::stoul(c.k0)),
                                                   static_cast<DWord>(std::stoul(c.k1)),
                                                   static_cast<DWord>(std::stoul(c.k2))}}));
        else
            EXPECT_EQ(k.Record(), kDefaultHeaderSeedKeys) << "a refused text changed the seed";
        // After any text, SetDefaultKeys must bring back the header defaults.
        k.SetDefaultKeys();
        EXPECT_EQ(k.Record(), kDefaultHeaderSeedKeys);
    }
    // A data-key seed starts from the standard ZIP keys instead.
    EXPECT_EQ(TSeedKeys(skDataKeys).Record(), kZipStandardKeys);
}

// ---- WinZip AES ----

struct AesPeerCase {
    const char* tool;
    const char* method; // -mem= value
    // 1, 2 and 3 go with 128, 192 and 256 bits in the cases below.
    int strength;
};

TEST(ZipCryptAes, DecryptsWhatPeersEncrypt) {
    const AesPeerCase cases[] = {
        {"7z", "AES128", 1},  {"7z", "AES192", 2},  {"7z", "AES256", 3},
        {"7zz", "AES128", 1}, {"7zz", "AES256", 3},
    };
    const std::string plain = Sample(70000);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.method);
        // The skip ends the whole test, including any later cases whose tool is present.
        if (!HavePeer(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
        ScratchDir dir;
        dir.Write("src/f.bin", plain);
        ASSERT_TRUE(Shell("cd " + ShellQuote(dir / "src") + " && " + c.tool +
                          " a -tzip -mx0 -ppw -mem=" + c.method + " " + ShellQuote(dir / "a.zip") +
                          " f.bin"));
        std::vector<std::uint8_t> z = FileVector(dir / "a.zip");
        const test::ZipEntryFields e = test::ZipEntries(z).at(0);
        ASSERT_EQ(e.method, 99);
        // Method 99 marks a WinZip AES entry; its packed size is the plain size plus salt,
        // verifier and authentication code.
        ASSERT_EQ(e.packed, plain.size() + static_cast<std::size_t>(AesOverhead(c.strength)));

        TMemoryStream32 in(z);
        // The decrypt context reads the salt and verifier from this stream, starting at the entry
        // data.
        in.Seek(static_cast<std::int64_t>(e.dataPos), 0);
        TtslAES aes(&in);
        Int64 extra = 0;
        ASSERT_TRUE(aes.tslDecryptInit("pw", c.strength, extra));
        // Salt plus 12: the 2-byte verifier and the 10-byte code, as the 8 + 2 and 8 + 12 figures
        // below also use.
        EXPECT_EQ(extra, AesSaltSize(c.strength) + 12);
        EXPECT_EQ(in.Position(),
                  static_cast<std::int64_t>(e.dataPos) + AesSaltSize(c.strength) + 2);
        std::vector<std::uint8_t> data(static_cast<std::size_t>(plain.size()));
        // Reads the ciphertext only, so the authentication code stays next in the stream for
        // tslDecryptEnd.
        ASSERT_EQ(in.Read(data.data(), static_cast<std::int64_t>(data.size())),
                  static_cast<std::int64_t>(data.size()));
        // Pieces that start and end inside counter blocks and inside the key stream batch.
        std::size_t at = 0;
        // These pieces cover 38241 bytes, and the last call takes the other 31759.
        for (std::size_t piece : {1u, 15u, 16u, 17u, 4095u, 4097u, 30000u}) {
            aes.tslDecryptBuf(data.data() + at, piece);
            at += piece;
        }
        aes.tslDecryptBuf(data.data() + at, data.size() - at);
        EXPECT_EQ(std::string(data.begin(), data.end()), plain);
        // Succeeds only when the code that follows the data matches the ciphertext just decrypted.
        EXPECT_TRUE(aes.tslDecryptEnd());
    }
}

// Builds a one-entry AE-2 archive of plain (stored) with our context; the init step runs on the
// output stream so that the salt and verifier land where the writer puts them.
std::string OurAesZip(const std::string& plain, int strength, bool redo, bool viaStream) {
    TMemoryStream32 src(std::vector<std::uint8_t>(plain.begin(), plain.end()));
    TMemoryStream32 out;
    TtslAES aes(&src, &out);
    // The salt and verifier are written to out here, so they come first in the packed bytes.
    EXPECT_TRUE(aes.tslEncryptInit("pw", strength));
    if (redo) {
        // A first attempt that is thrown away: the entry starts again with a new salt.
        std::string junk = "an attempt that is thrown away";
        aes.tslEncryptBuf(reinterpret_cast<std::uint8_t*>(junk.data()), junk.size());
        out.Write(junk.data(), static_cast<std::int64_t>(junk.size()));
        EXPECT_TRUE(aes.tslEncryptReinitialize());
        // After the reinitialize, out's position marks the end of what the entry keeps; resizing
        // drops the stale bytes written past it.
        out.Data().resize(static_cast<std::size_t>(out.Position()));
    }
    if (viaStream) {
        // Reads the plain bytes from src and writes the ciphertext to out.
        EXPECT_TRUE(aes.tslEncryptStream(static_cast<Int64>(plain.size())));
    } else {
        std::string data = plain;
        aes.tslEncryptBuf(reinterpret_cast<std::uint8_t*>(data.data()), data.size());
        out.Write(data.data(), static_cast<std::int64_t>(data.size()));
    }
    EXPECT_TRUE(aes.tslEncryptEnd());
    const std::string packed(out.Data().begin(), out.Data().end());
    // Flags 1 and method 99, with CRC 0 as AE-2 entries carry it; the AES extra names vendor
    // version 2 and the strength.
    return OneEntryZip("f.bin", packed, 1, 99, 0, static_cast<DWord>(plain.size()),
                       AesExtra(2, static_cast<Byte>(strength), 0));
}

TEST(ZipCryptAes, PeersExtractWhatWeEncrypt) {
    if (!HavePeer("7z")) GTEST_SKIP() << "7z is not installed";
    struct Case {
        int strength;
        bool redo, viaStream;
    };
    // Covers all three strengths and both writing paths, plus one entry restarted after a
    // thrown-away attempt.
    const Case cases[] = {
        {1, false, false},
        {2, false, true},
        {3, false, true},
        {3, true, false},
    };
    const std::string plain = Sample(100000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.strength << (c.redo ? " redone" : "")
                                        << (c.viaStream ? " stream" : " buffer"));
        ScratchDir dir;
        dir.Write("a.zip", OurAesZip(plain, c.strength, c.redo, c.viaStream));
        EXPECT_EQ(PeerOutput("7z x -so -ppw " + ShellQuote(dir / "a.zip") + " 2>/dev/null"), plain);
    }
}

// A stream holding salt, verifier, ciphertext and code made from a fixed salt, so that what a
// wrong password does is the same on every run.
struct FixedAesEntry {
    std::vector<std::uint8_t> bytes;
    std::size_t dataSize;
};
FixedAesEntry MakeFixedAesEntry(const std::string& plain, const std::string& password,
                                int strength) {
    std::uint8_t salt[kAesMaxSalt];
    // Salt bytes 0x30, 0x31 and so on, so the entry is the same on every run.
    for (std::size_t i = 0; i < sizeof salt; ++i)
        salt[i] = static_cast<std::uint8_t>(0x30 + i);
    TtslAES aes;
    EXPECT_TRUE(aes.Key(password, strength, salt));
    FixedAesEntry e;
    // Only as much of the salt as the strength uses is written, then the verifier, the ciphertext
    // and the code.
    e.bytes.assign(salt, salt + AesSaltSize(strength));
    e.bytes.insert(e.bytes.end(), aes.Verifier(), aes.Verifier() + kAesVerifierSize);
    std::vector<std::uint8_t> data(plain.begin(), plain.end());
    aes.EncryptBuf(data.data(), data.size());
    e.bytes.insert(e.bytes.end(), data.begin(), data.end());
    std::uint8_t code[kAesAuthCodeSize];
    EXPECT_TRUE(aes.AuthCode(code));
    e.bytes.insert(e.bytes.end(), code, code + sizeof code);
    e.dataSize = plain.size();
    return e;
}

TEST(ZipCryptAes, WrongPasswordLeavesTheInputWhereItWas) {
    const FixedAesEntry e = MakeFixedAesEntry("some data", "right", 3);
    TMemoryStream32 in(std::vector<std::uint8_t>(7, 0));
    in.Seek(0, 2);
    in.Write(e.bytes.data(), static_cast<std::int64_t>(e.bytes.size()));
    // Seven zero bytes come before the entry, so a reader that moved and came back would be
    // caught.
    in.Seek(7, 0);
    TtslAES aes(&in);
    Int64 extra = -1;
    for (const char* pw : {"wrong", "", "Right"}) {
        SCOPED_TRACE(pw);
        // Each refused password, the empty one included, must leave the stream at 7.
        EXPECT_FALSE(aes.tslDecryptInit(pw, 3, extra));
        EXPECT_EQ(in.Position(), 7);
    }
    // The extra count is written only on success, so it keeps its starting value.
    EXPECT_EQ(extra, -1);
    ASSERT_TRUE(aes.tslDecryptInit("right", 3, extra));
    // Success moves the stream past the 16-byte salt and the 2-byte verifier.
    EXPECT_EQ(in.Position(), 7 + 16 + 2);
}

TEST(ZipCryptAes, TamperedDataOrCodeFailsTheAuthentication) {
    const std::string plain = Sample(5000);
    const FixedAesEntry e = MakeFixedAesEntry(plain, "pw", 1);
    // Strength 1 uses an 8-byte salt, followed by the 2-byte verifier.
    const std::size_t dataAt = 8 + 2;
    const std::size_t codeAt = dataAt + e.dataSize;
    struct Case {
        const char* what;
        std::size_t flip; // byte to alter; SIZE_MAX: none
        bool authentic;
    };
    const Case cases[] = {
        {"untouched", SIZE_MAX, true},
        {"first data byte", dataAt, false},
        {"last data byte", codeAt - 1, false},
        {"first code byte", codeAt, false},
        {"last code byte", codeAt + kAesAuthCodeSize - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = e.bytes;
        if (c.flip != SIZE_MAX) bytes[c.flip] ^= 0x01;
        TMemoryStream32 in(bytes), out;
        TtslAES aes(&in, &out);
        Int64 extra = 0;
        // No flip touches the salt or verifier, so init succeeds every time; only the end step
        // reveals the tampering.
        ASSERT_TRUE(aes.tslDecryptInit("pw", 1, extra));
        ASSERT_TRUE(aes.tslDecryptStream(static_cast<Int64>(e.dataSize)));
        EXPECT_EQ(aes.tslDecryptEnd(), c.authentic);
        if (c.authentic) {
            // Output is compared only for the untouched entry, since a tampered one has no
            // plaintext to check.
            EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), plain);
        }
    }
}

TEST(ZipCryptAes, PasswordLengthLimit) {
    const std::uint8_t salt[kAesMaxSalt] = {};
    struct Case {
        std::size_t length;
        bool keyed;
    };
    // Lengths 1 and 128 are keyed; 129 and the empty password are refused.
    for (const Case c : {Case{1, true}, Case{128, true}, Case{129, false}, Case{0, false}}) {
        SCOPED_TRACE(c.length);
        TtslAES aes;
        EXPECT_EQ(aes.Key(std::string(c.length, 'p'), 3, salt), c.keyed);
    }
    // A multi-byte character counts by its UTF-8 bytes: 64 of them are 128 bytes, 65 are 130.
    std::string e64, e65;
    for (int i = 0; i < 64; ++i)
        e64 += "\xC3\xA9";
    e65 = e64 + "\xC3\xA9";
    TtslAES aes;
    EXPECT_TRUE(aes.Key(e64, 1, salt));
    EXPECT_FALSE(aes.Key(e65, 1, salt));
}

// ---- dispatch and method names ----

TEST(ZipCryptEntries, CipherForEachMethod) {
    struct Case {
        TEncryptionMethod method;
        bool made;
        Int64 overhead;
    };
    // Traditional entries add the 12-byte header. AES adds a salt of 8, 12 or 16 bytes plus 12.
    // The strong-encryption method, an unsupported method and no encryption get no cipher.
    const Case cases[] = {
        {emZip_V2, true, 12},        {emAes1_128, true, 8 + 12}, {emAes1_192, true, 12 + 12},
        {emAes1_256, true, 16 + 12}, {emAes2_128, true, 8 + 12}, {emAes2_256, true, 16 + 12},
        {emPkAes2_128, false, 0},    {emUnsupported, false, 0},  {emNone, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.method));
        TCipherRequest r;
        r.Method = c.method;
        const auto cipher = MakeZipEntryCipher(r);
        ASSERT_EQ(cipher != nullptr, c.made);
        if (cipher) {
            EXPECT_EQ(cipher->Overhead(), c.overhead);
        }
    }
}

TEST(ZipCryptEntries, EncryptionMethodOfAnEntry) {
    auto aes = [](Word version, Byte strength) {
        TZipExtraFields x;
        x.Aes = TAesHeader{};
        x.Aes->VendorVersion = version;
        x.Aes->Strength = strength;
        return x;
    };
    auto strong = [](Word format, Word alg) {
        TZipExtraFields x;
        x.PkStrong = TPkAesHeader{};
        x.PkStrong->Format = format;
        x.PkStrong->AlgId = alg;
        return x;
    };
    struct Case {
        const char* what;
        Word flags;
        TZipExtraFields extra;
        TEncryptionMethod want;
    };
    // Flag bit 0 decides first: without it even an AES extra gives emNone. AES needs vendor
    // version 1 or 2 with strength 1 to 3. The strong header needs format 2 and one of the two
    // AlgId values that map to methods.
    const Case cases[] = {
        {"not encrypted", 0, aes(2, 3), emNone},
        {"traditional", 1, {}, emZip_V2},
        {"AE-1 128", 1, aes(1, 1), emAes1_128},
        {"AE-1 256", 1, aes(1, 3), emAes1_256},
        {"AE-2 192", 1, aes(2, 2), emAes2_192},
        {"AE-2 strength 4", 1, aes(2, 4), emUnsupported},
        {"vendor version 3", 1, aes(3, 1), emUnsupported},
        {"strong 0x660E", 1, strong(2, 0x660E), emPkAes2_128},
        {"strong 0x660F", 1, strong(2, 0x660F), emPkAes2_192},
        {"strong 0x6610", 1, strong(2, 0x6610), emUnsupported},
        {"strong format 1", 1, strong(1, 0x660E), emUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GetEncryptionMethod(c.flags, c.extra), c.want);
    }
}

} // namespace
} // namespace orvex
