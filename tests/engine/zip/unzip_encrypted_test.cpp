// Extracting encrypted ZIP entries: archives that zip, 7z and bsdtar encrypt during the run
// come out byte for byte with the right password and leave nothing behind with a wrong one;
// AES entries are vouched for by their authentication code (and AE-1 entries by their CRC as
// well); enciphered headers are read with the header seed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/crc.h"
#include "engine/core/zip_common.h"
#include "engine/zip/unzip.h"
#include "engine/zip/zip_crypt.h"
#include "support/scratch_dir.h"
#include "support/zip_crypt_fixtures.h"
#include "support/zlib_oracle.h"

namespace orvex {
namespace {

using test::HavePeer;
using test::ListNames;
using test::ReadFileBytes;
using test::ScratchDir;
using test::Shell;
using test::ShellQuote;

// Text with runs (compresses) and noise (does not).
std::string Sample(std::size_t n, std::uint32_t seed) {
    std::string s;
    std::uint32_t x = seed;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += (s.size() / 500) % 2 == 0 ? static_cast<char>('a' + (x >> 16) % 5)
                                       : static_cast<char>(x >> 16);
    }
    return s;
}

struct Reported {
    std::string file, ext;
    int code;
};

struct Outcome {
    int count = 0, failed = 0, extracted = 0;
    std::vector<Reported> errors;
    std::vector<int> Codes() const {
        std::vector<int> c;
        for (const Reported& r : errors)
            c.push_back(r.code);
        return c;
    }
};

// setup runs before the archive is bound (the header seed counts from detection on).
Outcome Extract(const std::string& archive, const std::string& dest,
                const std::function<void(TUnZip&)>& setup) {
    TUnZip u;
    Outcome o;
    u.OnError = [&](Sender, const std::string& f, const std::string& ext, const std::string&,
                    int code) {
        o.errors.push_back({f, ext, code});
    };
    setup(u);
    u.SetArchiveFile(archive);
    u.ExtractDir = dest;
    u.FileSpec = {"*"};
    u.CreateStoredDirs = true;
    o.count = u.Extract();
    o.failed = u.FailedCount;
    o.extracted = u.ExtractedCount;
    return o;
}

// Answers every password request with nothing more: the first failure is final.
void NoMoreTries(TUnZip& u) {
    u.OnGetPassword = [](Sender, const std::string&, ByteString&, TSeedKeyRecord&, TSeedKeyRecord&,
                         bool& TryAgain) { TryAgain = false; };
}

// The source files every peer archive holds. r.bin does not compress: deflate makes it larger
// than it is, which an AES entry's method must not be judged by.
struct Sources {
    ScratchDir dir;
    Sources() {
        dir.Write("src/f.bin", Sample(40000, 7));
        dir.Write("src/r.bin", Sample(3000, 11).substr(500, 3000));
        dir.Write("src/h.txt", "hello\n");
    }
    std::string Make(const std::string& command, const std::string& password) const {
        std::string cmd = command;
        if (const auto pw = cmd.find("PW"); pw != std::string::npos)
            cmd.replace(pw, 2, ShellQuote(password));
        cmd.replace(cmd.find(" A "), 3, " " + ShellQuote(dir / "a.zip") + " ");
        EXPECT_TRUE(Shell("cd " + ShellQuote(dir / "src") + " && " + cmd)) << cmd;
        return dir / "a.zip";
    }
};

struct PeerCase {
    const char* tool;
    const char* command; // run in the source folder: PW the password (if any), A the archive
    TEncryptionMethod method;
    // entry name -> source file
    std::vector<std::pair<const char*, const char*>> files = {
        {"f.bin", "f.bin"}, {"r.bin", "r.bin"}, {"h.txt", "h.txt"}};
};

const char kPassword[] = "open sesame!";

std::vector<PeerCase> PeerCases() {
    return {
        // zip writes encrypted entries with data descriptors (flag bit 3)
        {"zip", "zip -q -P PW A f.bin r.bin h.txt", emZip_V2},
        {"zip", "cat f.bin | zip -q -P PW A -", emZip_V2, {{"-", "f.bin"}}},
        {"7z", "7z a -tzip -mem=ZipCrypto -pPW A f.bin r.bin h.txt", emZip_V2},
        {"7z", "7z a -tzip -mem=AES128 -pPW A f.bin r.bin h.txt", emAes2_128},
        {"7z", "7z a -tzip -mem=AES256 -pPW A f.bin r.bin h.txt", emAes2_256},
        {"7zz", "7zz a -tzip -mem=AES256 -pPW A f.bin r.bin h.txt", emAes2_256},
        // bsdtar writes AE-1 (with the CRC) and, for entries under 20 bytes, AE-2
        {"bsdtar",
         "bsdtar --format zip --options zip:encryption=aes256 --passphrase PW -cf A "
         "f.bin r.bin h.txt",
         emAes1_256},
        {"bsdtar",
         "bsdtar --format zip --options zip:encryption=aes128 --passphrase PW -cf A "
         "f.bin r.bin h.txt",
         emAes1_128},
        {"bsdtar",
         "bsdtar --format zip --options zip:encryption=zipcrypt --passphrase PW -cf A "
         "f.bin r.bin h.txt",
         emZip_V2},
    };
}

TEST(UnzipEncrypted, PeerArchivesExtractWithTheRightPassword) {
    for (const PeerCase& c : PeerCases()) {
        SCOPED_TRACE(c.command);
        if (!HavePeer(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
        Sources src;
        const std::string archive = src.Make(c.command, kPassword);
        std::vector<TEncryptionMethod> methods;
        const Outcome o = Extract(archive, src.dir / "dest", [&](TUnZip& u) {
            u.SetPassword(kPassword);
            NoMoreTries(u);
            u.OnEnd = [&](Sender s, const std::string&, bool) {
                methods.push_back(s.Entry.EncryptionMethod);
            };
        });
        EXPECT_TRUE(o.errors.empty()) << o.errors.front().code << " " << o.errors.front().file;
        EXPECT_EQ(o.failed, 0);
        EXPECT_EQ(o.extracted, static_cast<int>(c.files.size()));
        for (const auto& [entry, source] : c.files) {
            SCOPED_TRACE(entry);
            EXPECT_EQ(ReadFileBytes(src.dir / ("dest/" + std::string(entry))),
                      ReadFileBytes(src.dir / ("src/" + std::string(source))));
        }
        ASSERT_FALSE(methods.empty());
        EXPECT_EQ(methods.front(), c.method);
    }
}

TEST(UnzipEncrypted, WrongPasswordLeavesNothingBehind) {
    const std::string wrong = "open sesame?";
    for (const PeerCase& c : PeerCases()) {
        SCOPED_TRACE(c.command);
        if (!HavePeer(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
        Sources src;
        const std::string archive = src.Make(c.command, kPassword);
        const Outcome o = Extract(archive, src.dir / "dest", [&](TUnZip& u) {
            u.SetPassword(wrong);
            NoMoreTries(u);
        });
        EXPECT_EQ(o.failed, static_cast<int>(c.files.size()));
        EXPECT_EQ(o.extracted, 0);
        EXPECT_TRUE(ListNames(src.dir / "dest").empty());
        for (const Reported& r : o.errors) {
            SCOPED_TRACE(r.file);
            // A wrong password fails the password check. One in 256 passes the one-byte check
            // of traditional encryption and fails in the data instead: its checksum, or the
            // decoder on what came out; one in 65536 passes AES's verifier and fails its code.
            const bool passedCheck = r.code == 25151 || (c.method == emZip_V2 && r.code == 25153);
            EXPECT_TRUE(r.code == 25717 || passedCheck) << r.code;
            EXPECT_EQ(r.ext.find(wrong), std::string::npos) << "the password is in a message";
            EXPECT_EQ(r.file.find(wrong), std::string::npos);
        }
    }
}

// A traditionally encrypted stored entry, made here.
std::string TraditionalZip(const std::string& plain, const std::string& password, Word flags) {
    const DWord crc = Crc32(plain.data(), plain.size());
    TZipCryptKeys keys;
    std::uint8_t header[kZipCryptHeaderSize];
    EXPECT_TRUE(MakeZipCryptHeader(keys, kZipStandardKeys, password,
                                   ZipCryptCheck(flags, crc, test::kFixtureDosDate), header));
    std::string data = plain;
    keys.Encipher(reinterpret_cast<std::uint8_t*>(data.data()), data.size());
    return test::OneEntryZip("f.txt", std::string(reinterpret_cast<char*>(header), 12) + data,
                             flags, 0, crc, static_cast<DWord>(plain.size()));
}

TEST(UnzipEncrypted, PasswordThatPassesTheOneByteCheckFailsTheCrc) {
    const std::string plain = "the data of a stored entry";
    for (const Word flags : {Word{1}, Word{9}}) {
        SCOPED_TRACE(flags);
        ScratchDir dir;
        const std::string zip = TraditionalZip(plain, "right", flags);
        dir.Write("a.zip", zip);
        // Find a wrong password that the header check lets through.
        const std::size_t dataPos = test::ZipEntries({zip.begin(), zip.end()}).at(0).dataPos;
        std::uint8_t header[kZipCryptHeaderSize];
        std::copy_n(zip.begin() + static_cast<std::ptrdiff_t>(dataPos), 12, header);
        const DWord check =
            ZipCryptCheck(flags, Crc32(plain.data(), plain.size()), test::kFixtureDosDate);
        std::string wrong;
        TZipCryptKeys keys;
        for (int i = 0; wrong.empty(); ++i)
            if (TestZipCryptHeader(keys, kZipStandardKeys, "w" + std::to_string(i), header, check))
                wrong = "w" + std::to_string(i);
        const Outcome o = Extract(dir / "a.zip", dir / "dest", [&](TUnZip& u) {
            u.SetPassword(wrong);
            NoMoreTries(u);
        });
        EXPECT_EQ(o.Codes(), std::vector<int>{25151});
        EXPECT_EQ(o.failed, 1);
        EXPECT_TRUE(ListNames(dir / "dest").empty()) << "output of a wrong password kept";
    }
}

std::string RawDeflate(const std::string& data) {
    const test::ZlibDeflated z = test::ZlibDeflateRaw(data.data(), data.size(), 6);
    return std::string(z.out.begin(), z.out.end());
}

// An AES entry made here with our context: the data stored or deflated (method 0 or 8), the
// vendor version and CRC as given.
std::string AesZip(const std::string& plain, Word vendorVersion, DWord crc, Word method) {
    TMemoryStream32 out;
    TtslAES aes(nullptr, &out);
    EXPECT_TRUE(aes.tslEncryptInit("pw", 3));
    std::string data = method == 8 ? RawDeflate(plain) : plain;
    aes.tslEncryptBuf(reinterpret_cast<std::uint8_t*>(data.data()), data.size());
    out.Write(data.data(), static_cast<std::int64_t>(data.size()));
    EXPECT_TRUE(aes.tslEncryptEnd());
    return test::OneEntryZip("f.txt", std::string(out.Data().begin(), out.Data().end()), 1, 99, crc,
                             static_cast<DWord>(plain.size()),
                             test::AesExtra(vendorVersion, 3, method));
}

TEST(UnzipEncrypted, AesEntriesAreVouchedForByCodeAndCrc) {
    const std::string plain = "an entry that is checked at its end, " + std::string(300, 'x');
    const DWord crc = Crc32(plain.data(), plain.size());
    const std::size_t dataAt = 30 + 5 + 11 + 16 + 2; // local header, name, extra, salt, verifier
    struct Case {
        const char* what;
        Word version;
        DWord crc;
        Word method;
        std::ptrdiff_t flip; // byte of the archive to alter, -1 none
        bool pass;
        Byte mask = 0x20; // the bits flipped there
    };
    // Turns the first deflate block's type into the reserved type 3, which no decoder takes.
    const Byte reserved = static_cast<Byte>(~RawDeflate(plain)[0] & 0x06);
    const auto at = [](std::size_t i) { return static_cast<std::ptrdiff_t>(i); };
    const Case cases[] = {
        {"AE-2 intact", 2, 0, 0, -1, true},
        {"AE-1 intact", 1, crc, 0, -1, true},
        {"AE-2 deflated, intact", 2, 0, 8, -1, true},
        {"AE-2 one data byte altered", 2, 0, 0, at(dataAt + 40), false},
        {"AE-1 one data byte altered", 1, crc, 0, at(dataAt + 40), false},
        {"AE-2 code altered", 2, 0, 0, at(dataAt + plain.size() + 3), false},
        // The code is right, but the CRC the entry declares is not the data's.
        {"AE-1 wrong CRC", 1, crc ^ 1, 0, -1, false},
        // Altered deflate data that no longer decodes: the code still has the last word.
        {"AE-2 deflated, block type altered", 2, 0, 8, at(dataAt), false, reserved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string zip = AesZip(plain, c.version, c.crc, c.method);
        if (c.flip >= 0) zip[static_cast<std::size_t>(c.flip)] ^= static_cast<char>(c.mask);
        ScratchDir dir;
        dir.Write("a.zip", zip);
        const Outcome o = Extract(dir / "a.zip", dir / "dest", [](TUnZip& u) {
            u.SetPassword("pw");
            NoMoreTries(u);
        });
        if (c.pass) {
            EXPECT_TRUE(o.errors.empty());
            EXPECT_EQ(ReadFileBytes(dir / "dest/f.txt"), plain);
        } else {
            EXPECT_EQ(o.Codes(), std::vector<int>{25151});
            EXPECT_TRUE(ListNames(dir / "dest").empty());
        }
    }
}

TEST(UnzipEncrypted, TamperedPeerAesEntryFailsItsCode) {
    if (!HavePeer("7z")) GTEST_SKIP() << "7z is not installed";
    Sources src;
    // Stored, so that nothing but the code can notice: AE-2 entries carry no CRC.
    const std::string archive = src.Make("7z a -tzip -mx0 -mem=AES256 -pPW A f.bin", "pw");
    std::string zip = ReadFileBytes(archive);
    const auto e = test::ZipEntries({zip.begin(), zip.end()}).at(0);
    zip[e.dataPos + 18 + 1000] ^= 0x01;
    src.dir.Write("t.zip", zip);
    const Outcome o = Extract(src.dir / "t.zip", src.dir / "dest", [](TUnZip& u) {
        u.SetPassword("pw");
        NoMoreTries(u);
    });
    EXPECT_EQ(o.Codes(), std::vector<int>{25151});
    EXPECT_TRUE(ListNames(src.dir / "dest").empty());
}

TEST(UnzipEncrypted, AesPasswordOfMoreThan128BytesOpensNothing) {
    if (!HavePeer("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
    for (const std::size_t length : {std::size_t{128}, std::size_t{129}}) {
        SCOPED_TRACE(length);
        Sources src;
        const std::string pw(length, 'k');
        const std::string archive = src.Make(
            "bsdtar --format zip --options zip:encryption=aes256 --passphrase PW -cf A h.txt", pw);
        const Outcome o = Extract(archive, src.dir / "dest", [&](TUnZip& u) {
            u.SetPassword(pw);
            NoMoreTries(u);
        });
        if (length <= kAesMaxPassword) {
            EXPECT_TRUE(o.errors.empty());
            EXPECT_EQ(ReadFileBytes(src.dir / "dest/h.txt"), "hello\n");
        } else {
            EXPECT_EQ(o.Codes(), std::vector<int>{25717});
            EXPECT_TRUE(ListNames(src.dir / "dest").empty());
        }
    }
}

TEST(UnzipEncrypted, CodePageFormsOfThePasswordAreTried) {
    // "pässwörd" as typed (UTF-8), and the bytes programs keyed the cipher with.
    const std::string typed = "p\xC3\xA4ssw\xC3\xB6rd";
    struct Case {
        const char* what;
        const char* tool;
        const char* command;
        std::string keyedWith;
    };
    const Case cases[] = {
        {"UTF-8", "zip", "zip -q -P PW A h.txt", typed},
        {"OEM (CP437)", "zip", "zip -q -P PW A h.txt", "p\x84ssw\x94rd"},
        {"ANSI (CP1252)", "zip", "zip -q -P PW A h.txt", "p\xE4ssw\xF6rd"},
        {"ANSI (CP1252), AES", "bsdtar",
         "bsdtar --format zip --options zip:encryption=aes256 --passphrase PW -cf A h.txt",
         "p\xE4ssw\xF6rd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!HavePeer(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
        Sources src;
        const std::string archive = src.Make(c.command, c.keyedWith);
        const Outcome o = Extract(archive, src.dir / "dest", [&](TUnZip& u) {
            u.SetPassword(typed);
            NoMoreTries(u);
        });
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(ReadFileBytes(src.dir / "dest/h.txt"), "hello\n");
    }
}

TEST(UnzipEncrypted, EncipheredHeadersAreReadWithTheHeaderSeed) {
    if (!HavePeer("zip")) GTEST_SKIP() << "zip is not installed";
    const TSeedKeyRecord otherSeed = {{1, 2, 3}};
    struct Case {
        const char* what;
        const char* command;
        bool encipherEnd;
        bool otherSeed;
        bool extracts;
    };
    const Case cases[] = {
        {"plain data", "zip -q A f.bin h.txt", false, false, true},
        {"traditionally encrypted data", "zip -q -P PW A f.bin h.txt", false, false, true},
        {"enciphered end record", "zip -q A f.bin h.txt", true, false, true},
        {"another header seed", "zip -q A f.bin h.txt", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sources src;
        std::string zip = ReadFileBytes(src.Make(c.command, "PW"));
        std::vector<std::uint8_t> bytes(zip.begin(), zip.end());
        test::EncipherZipHeaders(bytes, kDefaultHeaderSeedKeys, c.encipherEnd);
        src.dir.Write("e.zip", std::string(bytes.begin(), bytes.end()));
        const Outcome o = Extract(src.dir / "e.zip", src.dir / "dest", [&](TUnZip& u) {
            if (c.otherSeed) u.SeedHeaderKeys = otherSeed;
            u.SetPassword("PW");
            NoMoreTries(u);
        });
        if (c.extracts) {
            EXPECT_TRUE(o.errors.empty());
            EXPECT_EQ(ReadFileBytes(src.dir / "dest/f.bin"), ReadFileBytes(src.dir / "src/f.bin"));
            EXPECT_EQ(ReadFileBytes(src.dir / "dest/h.txt"), "hello\n");
        } else {
            EXPECT_EQ(o.extracted, 0);
            EXPECT_FALSE(o.errors.empty()) << "an unreadable directory went unreported";
            EXPECT_TRUE(ListNames(src.dir / "dest").empty());
        }
    }
}

} // namespace
} // namespace orvex
