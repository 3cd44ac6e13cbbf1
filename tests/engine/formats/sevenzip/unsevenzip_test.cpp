// TUnSevenZip and the listing on archives the peers write: passwords (a wrong one refused
// with 25717 and nothing left behind, an encrypted header that asks before listing), a solid
// folder read once however many of its files are taken, 5,000 entries, and a missing volume.
#include <gtest/gtest.h>

#include "sevenzip_test_support.h"
#include "support/shell_run.h"

namespace orvex {
namespace {

using namespace sztest;
using test::HaveTool;
using test::RunShell;
using test::ScratchDir;

bool HasError(const std::vector<std::string>& errors, int code) {
    for (const std::string& e : errors)
        if (e.starts_with(std::to_string(code))) return true;
    return false;
}

// Counts the bytes read from the archive.
class CountingStream : public TFileStream32 {
public:
    explicit CountingStream(const std::string& path) : TFileStream32(path, kRead) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::int64_t n = TFileStream32::Read(buffer, count);
        if (n > 0) read += n;
        return n;
    }
    std::int64_t read = 0;
};

std::string MakeArchive(const ScratchDir& dir, const std::string& options) {
    MakeTree(dir / "root/tree");
    const test::ShellResult made =
        RunShell("cd root && 7zz a -bd ../x.7z tree " + options + " >/dev/null", dir.Path());
    EXPECT_EQ(made.status, 0) << made.err;
    return dir / "x.7z";
}

struct PasswordCase {
    const char* what;
    const char* options;
    bool headerEncrypted;
};

class SevenZipPasswords : public testing::TestWithParam<PasswordCase> {};

TEST_P(SevenZipPasswords, WrongOrMissingPasswordIsRefusedAndLeavesNothing) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "7zz is needed";
    ScratchDir dir;
    const std::string archive = MakeArchive(dir, GetParam().options);

    // Listing: an encrypted header needs the password first; a wrong one lists nothing.
    const ListResult wrongList = List(archive, "not the password");
    if (GetParam().headerEncrypted) {
        EXPECT_TRUE(wrongList.entries.empty());
        EXPECT_TRUE(HasError(wrongList.errors, kErrInvalidPassword)) << Joined(wrongList.errors);
        EXPECT_GE(wrongList.passwordAsks, 1);
        const ListResult cancelled = List(archive, "");
        EXPECT_TRUE(cancelled.entries.empty());
        EXPECT_TRUE(HasError(cancelled.errors, kErrInvalidPassword));
        const ListResult right = List(archive, "Secret");
        EXPECT_TRUE(right.errors.empty()) << Joined(right.errors);
        EXPECT_EQ(right.entries.size(), 11u);
    } else {
        EXPECT_EQ(wrongList.passwordAsks, 0) << "names are readable without the password";
        EXPECT_EQ(wrongList.entries.size(), 11u);
    }

    for (const char* password : {"not the password", ""}) {
        const ExtractResult r = Extract(archive, dir / "out", password);
        EXPECT_TRUE(HasError(r.errors, kErrInvalidPassword)) << Joined(r.errors);
        // Only the empty file, which has no data to decrypt, is written (none when the header
        // itself cannot be read); no file with data is left.
        EXPECT_EQ(r.extracted, GetParam().headerEncrypted ? 0 : 1);
        for (const auto& e : fs::recursive_directory_iterator(dir / "out")) {
            if (e.is_regular_file()) {
                EXPECT_EQ(fs::file_size(e.path()), 0u) << e.path();
            }
        }
        fs::remove_all(dir / "out");
    }

    const ExtractResult ok = Extract(archive, dir / "out", "Secret");
    EXPECT_TRUE(ok.errors.empty()) << Joined(ok.errors);
    EXPECT_EQ(test::ReadFileBytes(dir / "out/tree/sub/b.bin"), RandomBytes(3000, 7));
}

const PasswordCase kPasswordCases[] = {
    {"data_only", "-pSecret -mhe=off", false},
    {"header_too", "-pSecret -mhe=on", true},
    {"not_solid", "-pSecret -ms=off -mhe=off", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SevenZipPasswords, testing::ValuesIn(kPasswordCases),
                         [](const testing::TestParamInfo<PasswordCase>& p) {
                             return std::string(p.param.what);
                         });

// 1,000 files of random bytes in one solid folder: taking them all, or only the 900th, reads
// the packed folder once.
TEST(SevenZipSolid, FolderIsDecodedOnceForAllItsFiles) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "7zz is needed";
    ScratchDir dir;
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "many/f%04d.bin", i);
        WriteBytes(dir / name, RandomBytes(1000, static_cast<unsigned>(i)));
    }
    ASSERT_EQ(RunShell("7zz a -bd -mx=1 -ms=on x.7z many >/dev/null", dir.Path()).status, 0);
    const Int64 size = static_cast<Int64>(fs::file_size(dir / "x.7z"));

    for (const char* mask : {"*", "many\\f0900.bin"}) {
        SCOPED_TRACE(mask);
        CountingStream in(dir / "x.7z");
        TUnSevenZip u;
        u.ExtractDir = dir / "out";
        u.UseStoredDirs = true;
        u.FileSpec = {mask};
        std::vector<std::string> errors;
        u.OnError = [&](Sender, const std::string& n, const std::string& ext, const std::string&,
                        int code) { errors.push_back(std::to_string(code) + " " + n + ext); };
        u.ExtractStreamToDisk(in);
        EXPECT_TRUE(errors.empty()) << Joined(errors);
        EXPECT_EQ(u.ExtractedCount, mask[0] == '*' ? 1000 : 1);
        EXPECT_LE(in.read, size + 65536) << "the archive was read more than once";
        EXPECT_EQ(test::ReadFileBytes(dir / "out/many/f0900.bin"), RandomBytes(1000, 900));
        fs::remove_all(dir / "out");
    }
}

TEST(SevenZipMany, FiveThousandEntriesListAndExtract) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "7zz is needed";
    ScratchDir dir;
    for (int i = 0; i < 5000; ++i)
        WriteBytes(dir / ("m/d" + std::to_string(i % 50) + "/f" + std::to_string(i)),
                   std::to_string(i));
    ASSERT_EQ(RunShell("7zz a -bd x.7z m >/dev/null", dir.Path()).status, 0);
    const ListResult l = List(dir / "x.7z");
    EXPECT_TRUE(l.errors.empty()) << Joined(l.errors);
    EXPECT_EQ(l.entries.size(), 5000u + 51u); // the files and their folders
    const ExtractResult r = Extract(dir / "x.7z", dir / "out");
    EXPECT_TRUE(r.errors.empty()) << Joined(r.errors);
    EXPECT_EQ(r.extracted, 5000);
    EXPECT_EQ(test::ReadFileBytes(dir / "out/m/d17/f4967"), "4967");
}

// A set of volumes whose second part is missing: OnNextVolume is asked for it, and a cancel
// ends the listing with an error rather than a damaged listing.
TEST(SevenZipVolumes, MissingPartAsksOnNextVolume) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "7zz is needed";
    ScratchDir dir;
    WriteBytes(dir / "t/big.bin", RandomBytes(2500000, 3));
    ASSERT_EQ(RunShell("7zz a -bd -v1m -mx=0 x.7z t >/dev/null", dir.Path()).status, 0);
    fs::rename(dir / "x.7z.002", dir / "elsewhere.bin");

    std::vector<std::string> asked;
    const ListResult cancelled = List(dir / "x.7z.001", {}, [&](TTessel& t) {
        t.OnNextVolume = [&](Sender, std::string& name, int, bool, bool& cancel) {
            asked.push_back(name);
            cancel = true;
        };
    });
    EXPECT_TRUE(cancelled.entries.empty());
    EXPECT_TRUE(HasError(cancelled.errors, kErrUserCanceled)) << Joined(cancelled.errors);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], dir / "x.7z.002");

    // The handler points to where the part is.
    const ExtractResult r = Extract(dir / "x.7z.001", dir / "out", {}, faFile, [&](TUnSevenZip& u) {
        u.OnNextVolume = [&](Sender, std::string& name, int number, bool, bool&) {
            if (number == 2) name = dir / "elsewhere.bin";
        };
    });
    EXPECT_TRUE(r.errors.empty()) << Joined(r.errors);
    EXPECT_EQ(test::ReadFileBytes(dir / "out/t/big.bin"), RandomBytes(2500000, 3));
}

} // namespace
} // namespace orvex
