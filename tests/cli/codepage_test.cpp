// Names without a declared code page: --codepage reads them in the code page given. Shift-JIS
// names are the hard case: 0x5C, the byte of "\", is also the second byte of many double-byte
// characters (表 is 95 5C), so a name is decoded first and split at decoded separators only.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/shell_run.h"
#include "support/zip_builder.h"

namespace orvex {
namespace {

using test::ReadFileBytes;
using test::ScratchDir;
using test::ShellQuote;

struct CliRun {
    int status = -1;
    std::string out, err;
};

CliRun Cli(const std::vector<std::string>& args, const ScratchDir& dir) {
    std::string cmd = ShellQuote(ORVEX_CLI);
    for (const std::string& a : args)
        cmd += " " + ShellQuote(a);
    cmd += " < /dev/null > " + ShellQuote(dir / "out.txt") + " 2> " + ShellQuote(dir / "err.txt");
    CliRun r;
    const int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = ReadFileBytes(dir / "out.txt");
    r.err = ReadFileBytes(dir / "err.txt");
    return r;
}

// "表だよ/一覧表.txt" and its folder, stored as Windows tools store them in Japan: Shift-JIS
// bytes, FAT host, no UTF-8 flag, "/" separators.
const std::string kFolder = "\x95\x5c\x82\xbe\x82\xe6/";
const std::string kFile = kFolder + "\x88\xea\x97\x97\x95\x5c.txt";

void WriteShiftJisArchive(const ScratchDir& dir) {
    const test::ZipLayout z = test::ZipBuilder().Add(kFolder, "").Add(kFile, "contents").Build();
    std::ofstream(dir / "sjis.zip", std::ios::binary)
        .write(reinterpret_cast<const char*>(z.bytes.data()),
               static_cast<std::streamsize>(z.bytes.size()));
}

TEST(CliCodePage, ShiftJisNamesListAndExtractWhole) {
    ScratchDir dir;
    WriteShiftJisArchive(dir);

    const CliRun list = Cli({"list", "--json", "--codepage", "CP932", dir / "sjis.zip"}, dir);
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("\"name\": \"表だよ/一覧表.txt\""), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\"name\": \"表だよ\""), std::string::npos) << list.out;

    const CliRun ex =
        Cli({"extract", "-d", dir / "out", dir / "sjis.zip", "--codepage", "CP932"}, dir);
    ASSERT_EQ(ex.status, 0) << ex.err;
    EXPECT_EQ(ReadFileBytes(dir / "out/表だよ/一覧表.txt"), "contents");

    // A mask names the decoded name.
    const CliRun one =
        Cli({"test", "--codepage", "CP932", dir / "sjis.zip", "表だよ/一覧表.txt"}, dir);
    EXPECT_EQ(one.status, 0) << one.err;
}

TEST(CliCodePage, MissingOrUnknownCodePageIsRefused) {
    ScratchDir dir;
    WriteShiftJisArchive(dir);
    const std::vector<std::vector<std::string>> cases = {
        {"list", dir / "sjis.zip", "--codepage"},
        {"list", "--codepage", "NO-SUCH-PAGE", dir / "sjis.zip"},
        {"extract", "--codepage", "NO-SUCH-PAGE", "-d", dir / "o", dir / "sjis.zip"},
        {"delete", "--codepage", "NO-SUCH-PAGE", dir / "sjis.zip", "x"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const CliRun r = Cli(args, dir);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("code page"), std::string::npos) << r.err;
    }
}

TEST(CliCodePage, DeleteMatchesTheDecodedName) {
    ScratchDir dir;
    WriteShiftJisArchive(dir);
    const CliRun del =
        Cli({"delete", "--codepage", "CP932", dir / "sjis.zip", "表だよ/一覧表.txt"}, dir);
    ASSERT_EQ(del.status, 0) << del.err;
    const CliRun list = Cli({"list", "--json", "--codepage", "CP932", dir / "sjis.zip"}, dir);
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.find("一覧表"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\"name\": \"表だよ\""), std::string::npos) << list.out;
}

} // namespace
} // namespace orvex
