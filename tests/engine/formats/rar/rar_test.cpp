// The RAR family against the fixture archives (RAR 1.5 to RAR 5, volume sets, encrypted files
// and headers, hostile files) and against hostile archives built here: listings agree with
// bsdtar where it reads the archive, every file that is extracted passes its stored CRC-32 or
// BLAKE2sp, wrong passwords are refused without output, and hostile input ends in a clear
// error with nothing written outside the destination.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/formats/format_table.h"
#include "engine/formats/rar/rar_archive.h"
#include "engine/formats/rar/rar_crypto.h"
#include "engine/formats/rar/unrar.h"
#include "engine/reader/tessel.h"
#include "platform/disk_manager.h"
#include "rar_builder.h"
#include "support/scratch_dir.h"
#include "support/shell_run.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::Rar5Builder;
using test::Rar5File;
using test::Rar5Record;
using test::RarVint;
using test::ScratchDir;

const std::string kFixtures =
    (fs::path(ORVEX_SOURCE_DIR) / ".." / "shared" / "fixtures" / "external" / "rar")
        .lexically_normal()
        .string();

std::string Fixture(const std::string& name) {
    return kFixtures + "/" + name;
}

struct Listed {
    std::map<std::string, TCurrentEntry> entries;
    std::vector<int> errors;
};

Listed List(const std::string& path, const std::string& password = {}) {
    Listed l;
    TTessel t(std::make_shared<platform::LinuxDiskManager>());
    t.ShowEmptyDirs = true;
    t.FileSpec = {"*"};
    t.RecurseDirs = true;
    t.SetPassword(password);
    t.OnRead = [&](Sender s, Int64, int) { l.entries[s.Entry.FileName] = s.Entry; };
    t.OnError = [&](Sender, const std::string&, const std::string&, const std::string&, int code) {
        l.errors.push_back(code);
    };
    t.SetArchiveFile(path);
    t.Activate();
    return l;
}

struct Extracted {
    int count = 0, extracted = 0, failed = 0;
    std::vector<std::pair<std::string, int>> errors; // name, code
    bool Has(int code) const {
        for (const auto& e : errors)
            if (e.second == code) return true;
        return false;
    }
};

Extracted Extract(const std::string& path, const std::string& dest, const std::string& password,
                  bool toDisk = true, const std::vector<std::string>& masks = {"*"}) {
    Extracted r;
    TUnRar u(std::make_shared<platform::LinuxDiskManager>());
    u.FileSpec = masks;
    u.RecurseDirs = true;
    u.ExtractDir = dest;
    u.UseStoredDirs = true;
    u.CreateStoredDirs = true;
    u.ConfirmOverwrites = false;
    u.OverwriteMode = omOverwrite;
    u.SetPassword(password);
    // Asked again, the same password is given once more.
    u.PasswordAttempts = 1;
    u.OnGetPassword = [password](Sender, const std::string&, ByteString& pw, TSeedKeyRecord&,
                                 TSeedKeyRecord&, bool&) { pw = password; };
    u.OnError = [&](Sender, const std::string& file, const std::string&, const std::string&,
                    int code) { r.errors.emplace_back(file, code); };
    u.SetArchiveFile(path);
    r.count = toDisk ? u.Extract() : u.ExtractToVerify();
    r.extracted = u.ExtractedCount;
    r.failed = u.FailedCount;
    return r;
}

struct FixtureCase {
    const char* file;
    int files;            // files listed (folders not counted)
    bool bsdtarLists;     // bsdtar -tf lists it fully
    const char* password; // "" for none
    int pass;             // files that pass their checksum (links are not extracted)
    int error;            // the error every other file fails with (0: none may fail)
};

const FixtureCase kFixtureCases[] = {
    {"Rar15.rar", 3, false, "", 3, 0},
    {"Rar2.multi.rar", 3, false, "", 3, 0},
    {"Rar4.multi.part01.rar", 3, false, "", 3, 0},
    {"Rar5.multi.part01.rar", 3, false, "", 3, 0},
    {"rar202-comment-nopsw.rar", 2, false, "", 2, 0},
    // The RAR 2.0 cipher is not there: refused as such, nothing decoded wrongly.
    {"rar202-comment-psw.rar", 2, false, "password", 0, kErrUnsupportedEncryption},
    {"rar3-comment-plain.rar", 2, false, "", 2, 0},
    {"rar3-solid.rar", 2, false, "", 2, 0},
    {"rar5-blake.rar", 2, true, "", 2, 0},
    {"rar5-psw.rar", 2, false, "password", 2, 0},
    {"rar5-hpsw.rar", 2, false, "password", 2, 0},
    {"rar3-comment-psw.rar", 2, false, "password", 2, 0},
    {"rar3-comment-hpsw.rar", 2, false, "password", 2, 0},
    {"test_read_format_rar.rar", 3, true, "", 2, 0},
    {"test_read_format_rar5_compressed.rar", 1, true, "", 1, 0},
    {"test_read_format_rar5_multiple_files_solid.rar", 4, true, "", 4, 0},
    {"test_read_format_rar5_stored.rar", 1, true, "", 1, 0},
    {"test_read_format_rar5_unicode.rar", 3, true, "", 1, 0},
    {"test_read_format_rar_compress_best.rar", 4, true, "", 3, 0},
    {"test_read_format_rar_filter.rar", 1, true, "", 1, 0},
    {"test_read_format_rar_unicode.rar", 4, true, "", 3, 0},
};

TEST(RarFixtures, ListAsBsdtarAndExtractWithTheirChecksums) {
    if (!fs::exists(kFixtures)) GTEST_SKIP() << "no fixtures at " << kFixtures;
    for (const FixtureCase& c : kFixtureCases) {
        SCOPED_TRACE(c.file);
        const std::string path = Fixture(c.file);
        const Listed l = List(path, c.password);
        EXPECT_TRUE(l.errors.empty());
        int files = 0;
        std::set<std::string> ours;
        for (const auto& [name, e] : l.entries) {
            std::string n = name;
            for (char& ch : n)
                if (ch == '\\') ch = '/';
            if (!n.empty() && n.back() == '/') n.pop_back();
            ours.insert(n);
            if (e.sCompressionMethod != "<Dir>") ++files;
        }
        EXPECT_EQ(files, c.files);
        if (c.bsdtarLists && test::HaveTool("bsdtar")) {
            ScratchDir d;
            const auto r = test::RunShell("bsdtar -tf " + test::ShellQuote(path), d.Path());
            std::set<std::string> theirs;
            std::size_t at = 0;
            while (at < r.out.size()) {
                std::size_t nl = r.out.find('\n', at);
                if (nl == std::string::npos) nl = r.out.size();
                std::string n = r.out.substr(at, nl - at);
                if (!n.empty() && n.back() == '/') n.pop_back();
                if (!n.empty()) theirs.insert(n);
                at = nl + 1;
            }
            EXPECT_EQ(ours, theirs);
        }
        ScratchDir d;
        const Extracted x = Extract(path, d.Path(), c.password, false);
        EXPECT_EQ(x.extracted, c.pass);
        for (const auto& [name, code] : x.errors)
            EXPECT_EQ(code, c.error) << name;
    }
}

TEST(RarFixtures, VolumeSetsListEachFileOnceWithThePackedSizeOfAllItsParts) {
    if (!fs::exists(kFixtures)) GTEST_SKIP();
    for (const char* first : {"Rar2.multi.rar", "Rar4.multi.part01.rar", "Rar5.multi.part01.rar"}) {
        SCOPED_TRACE(first);
        const Listed l = List(Fixture(first));
        ASSERT_EQ(l.entries.count("exe\\test.exe"), 1u);
        const TCurrentEntry& exe = l.entries.at("exe\\test.exe");
        EXPECT_EQ(exe.UnpackedSize, 45056);
        EXPECT_EQ(exe.CRC, 0xCFB109C8u);
        // The 40 KB JPEG is stored almost as it is and spans volumes of 10 KB.
        const TCurrentEntry& jpg = l.entries.at("jpg\\test.jpg");
        EXPECT_GT(jpg.PackedSize, 38000);
        EXPECT_EQ(jpg.CRC, 0x088814E3u);
    }
    // A missing volume is the broken-chain error, not a silent short listing.
    ScratchDir d;
    fs::copy_file(Fixture("Rar5.multi.part01.rar"), d / "set.part01.rar");
    fs::copy_file(Fixture("Rar5.multi.part02.rar"), d / "set.part02.rar");
    const Listed l = List(d / "set.part01.rar");
    EXPECT_NE(std::find(l.errors.begin(), l.errors.end(), 25135), l.errors.end());
}

TEST(RarFixtures, ALaterFileOfASolidArchiveAloneDecodesTheFilesBeforeIt) {
    if (!fs::exists(kFixtures)) GTEST_SKIP();
    for (const char* f : {"test_read_format_rar5_multiple_files_solid.rar", "rar3-solid.rar"}) {
        SCOPED_TRACE(f);
        const Listed l = List(Fixture(f));
        ASSERT_FALSE(l.entries.empty());
        const std::string last = l.entries.rbegin()->first;
        ScratchDir d;
        const Extracted x = Extract(Fixture(f), d.Path(), "", true, {last});
        EXPECT_TRUE(x.errors.empty());
        EXPECT_EQ(x.extracted, 1);
        EXPECT_EQ(test::ReadFileBytes(d / last).size(),
                  static_cast<std::size_t>(l.entries.rbegin()->second.UnpackedSize));
        // Only the selected file is written.
        EXPECT_EQ(std::distance(fs::directory_iterator(d.Path()), fs::directory_iterator()), 1);
    }
}

TEST(RarFixtures, PasswordsOpenWhatTheyShouldAndAWrongOneLeavesNoFile) {
    if (!fs::exists(kFixtures)) GTEST_SKIP();
    // Encrypted headers: nothing is listed without the password, the wrong one is refused.
    for (const char* f : {"rar5-hpsw.rar", "rar3-comment-hpsw.rar"}) {
        SCOPED_TRACE(f);
        const Listed wrong = List(Fixture(f), "wrong");
        EXPECT_TRUE(wrong.entries.empty());
        EXPECT_NE(std::find(wrong.errors.begin(), wrong.errors.end(), kErrInvalidPassword),
                  wrong.errors.end());
        EXPECT_EQ(List(Fixture(f), "password").entries.size(), 2u);
    }
    // Encrypted files: the RAR 5 check value refuses the wrong password before any output.
    ScratchDir d;
    const Extracted x = Extract(Fixture("rar5-psw.rar"), d.Path(), "wrong");
    EXPECT_EQ(x.extracted, 0);
    EXPECT_TRUE(x.Has(kErrInvalidPassword));
    EXPECT_TRUE(fs::is_empty(d.Path()));
    // The right one: the stored file passes its keyed CRC.
    ScratchDir ok;
    Extract(Fixture("rar5-psw.rar"), ok.Path(), "password");
    EXPECT_EQ(test::ReadFileBytes(ok / "stest2.txt").size(), 2048u);
}

TEST(RarFixtures, SymbolicLinkTraversalWritesNothingOutside) {
    if (!fs::exists(kFixtures)) GTEST_SKIP();
    ScratchDir d;
    fs::create_directories(d / "dest");
    const Extracted x = Extract(Fixture("hostile-rar5-evil-symlink-traversal.rar"), d / "dest", "");
    EXPECT_TRUE(x.Has(kErrInvalidAttribute)); // the link is reported, not made
    for (const auto& e : fs::recursive_directory_iterator(d.Path())) {
        EXPECT_FALSE(fs::is_symlink(e.symlink_status())) << e.path();
        EXPECT_EQ(e.path().string().rfind(d / "dest", 0), 0u) << e.path();
    }
}

// ---- hostile archives ----

std::string Stored(const std::string& name, const std::string& data) {
    Rar5File f;
    f.name = name;
    f.data = data;
    return Rar5Builder().File(f).Bytes();
}

struct HostileCase {
    const char* what;
    std::string archive;
    int error;          // an error with this code must be reported (0: none)
    const char* absent; // a path below the scratch folder that must not exist
};

std::vector<HostileCase> HostileCases() {
    Rar5File huge;
    huge.name = "big.bin";
    huge.data = std::string(64, '\x55');
    huge.compInfo = (1u << 7) | (15u << 10); // method 1, a 4 GiB window
    huge.unpackedSize = 1000;
    Rar5File owner;
    owner.name = "owned.txt";
    owner.data = "x";
    owner.extra = Rar5Record(6, RarVint(1) + RarVint(0x7FFFFFFF) + "root");
    Rar5File link;
    link.name = "escape";
    link.extra = Rar5Record(5, RarVint(1) + RarVint(0) + RarVint(9) + "../../etc");
    const std::string whole = Stored("cut.txt", std::string(500, 'c'));
    return {
        {"dot_dot", Stored("../evil.txt", "x"), kErrInvalidFileName, "evil.txt"},
        {"absolute", Stored("/tmp/../evil2.txt", "x"), 0, "evil2.txt"},
        {"huge_window", Rar5Builder().File(huge).Bytes(), -1, "dest/big.bin"},
        {"owner_name_too_long", Rar5Builder().File(owner).Bytes(), kErrBadHeader, "dest/owned.txt"},
        {"link_out", Rar5Builder().File(link).Bytes(), kErrInvalidAttribute, "dest/escape"},
        {"truncated", whole.substr(0, whole.size() - 300), kErrReading, "dest/cut.txt"},
        {"no_marker", std::string("Rar!\x1A\x07\x02", 7) + whole.substr(8), -1, "dest/cut.txt"},
    };
}

TEST(RarHostile, ClearErrorsAndNothingOutsideTheDestination) {
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.what);
        ScratchDir d;
        const std::string arc = d.Write("in.rar", c.archive);
        fs::create_directories(d / "dest");
        const Extracted x = Extract(arc, d / "dest", "");
        if (c.error > 0) {
            EXPECT_TRUE(x.Has(c.error));
        } else if (c.error < 0) {
            EXPECT_FALSE(x.errors.empty());
        }
        EXPECT_FALSE(fs::exists(d / c.absent));
        // Nothing above the destination but the archive itself.
        for (const auto& e : fs::directory_iterator(d.Path()))
            EXPECT_TRUE(e.path().filename() == "in.rar" || e.path().filename() == "dest")
                << e.path();
    }
}

TEST(RarNames, VolumeNamesOfBothStyles) {
    struct Case {
        const char* first;
        int n;
        bool newStyle;
        const char* want;
    };
    const Case cases[] = {
        {"/a/set.rar", 1, false, "/a/set.r00"},
        {"/a/set.rar", 11, false, "/a/set.r10"},
        {"/a/SET.RAR", 2, false, "/a/SET.R01"},
        {"/a/set.rar", 101, false, "/a/set.s00"},
        {"/a/set.part01.rar", 1, true, "/a/set.part02.rar"},
        {"/a/set.part1.rar", 9, true, "/a/set.part10.rar"},
        {"/a/set.part001.rar", 2, true, "/a/set.part003.rar"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rar::RarVolumeName(c.first, c.n, c.newStyle), c.want) << c.first << " " << c.n;
}

TEST(RarNames, Rar3EncodedUnicodeNames) {
    // "ab" with high byte 0x04: one flag byte (01 01 ..): two characters of that page.
    const std::uint8_t field[] = {'a', 'b', 0, 0x04, 0x50, 0x30, 0x31};
    EXPECT_EQ(rar::DecodeRar3Name(field, true), "\xD0\xB0\xD0\xB1"); // U+0430 U+0431
    // Without the zero byte the field is UTF-8 as it stands.
    const std::uint8_t utf8[] = {0xD1, 0x82, 'x'};
    EXPECT_EQ(rar::DecodeRar3Name(utf8, true), "\xD1\x82x");
}

} // namespace
} // namespace orvex
