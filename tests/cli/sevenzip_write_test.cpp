// orvex-cli create -t 7z, add and delete on 7z archives: what they write passes 7zz t, the
// options map as documented (-l 0 stores, --encrypt-names hides the names and needs a
// password, -j sets the workers), and deleting every entry leaves an archive 7zz accepts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/shell_run.h"

namespace orvex {
namespace {

using test::CommandLine;
using test::ReadFileBytes;
using test::RunShell;
using test::ScratchDir;
using test::ShellResult;

ShellResult Cli(const std::vector<std::string>& args, const ScratchDir& dir) {
    std::vector<std::string> argv{ORVEX_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunShell(CommandLine(argv), dir.Path());
}

void MakeFiles(const ScratchDir& dir) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "row " + std::to_string(i) + "\n";
    dir.Write("t/a.txt", text);
    dir.Write("t/sub/b.txt", "bee\n");
    dir.Write("t/sub/empty", "");
}

TEST(CliSevenZip, CreateOptionsAsDocumented) {
    if (!test::HaveTool("7zz")) GTEST_SKIP() << "7zz is needed";
    struct Case {
        std::vector<std::string> options;
        const char* password; // for 7zz
        const char* method;   // in 7zz l -slt
        bool namesHidden;
    };
    const Case cases[] = {
        {{}, "", "Method = LZMA2", false},
        {{"-l", "0"}, "", "Method = Copy", false},
        {{"-l", "9", "-j", "1"}, "", "Method = LZMA2", false},
        {{"-p", "pw", "-j", "2"}, "pw", "Method = LZMA2:", false},
        {{"-p", "pw", "--encrypt-names"}, "pw", "7zAES", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CommandLine(c.options));
        ScratchDir dir;
        MakeFiles(dir);
        std::vector<std::string> args{"create", "-t", "7z"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"x.7z", "t"});
        const ShellResult made = Cli(args, dir);
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string pw = *c.password ? std::string(" -p") + c.password : std::string();
        const ShellResult t = RunShell("7zz t" + pw + " x.7z", dir.Path());
        EXPECT_EQ(t.status, 0) << t.out;
        const ShellResult l = RunShell("7zz l -slt" + pw + " x.7z", dir.Path());
        EXPECT_NE(l.out.find(c.method), std::string::npos) << l.out;
        EXPECT_NE(l.out.find("Path = t/sub/b.txt"), std::string::npos) << l.out;
        const ShellResult bare = RunShell("7zz l x.7z", dir.Path());
        EXPECT_EQ(bare.out.find("b.txt") == std::string::npos, c.namesHidden) << bare.out;
        // And our own reader takes it back.
        std::vector<std::string> xargs{"extract", "-d", "got"};
        if (*c.password) xargs.insert(xargs.end(), {"-p", c.password});
        xargs.push_back("x.7z");
        const ShellResult x = Cli(xargs, dir);
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(ReadFileBytes(dir / "got/t/a.txt"), ReadFileBytes(dir / "t/a.txt"));
    }
}

TEST(CliSevenZip, EncryptNamesNeedsAPasswordAnd7z) {
    ScratchDir dir;
    MakeFiles(dir);
    EXPECT_EQ(Cli({"create", "-t", "7z", "--encrypt-names", "x.7z", "t"}, dir).status, 2);
    EXPECT_EQ(Cli({"create", "-t", "zip", "-p", "pw", "--encrypt-names", "x.zip", "t"}, dir).status,
              2);
    EXPECT_EQ(Cli({"create", "-t", "7z", "-j", "0", "x.7z", "t"}, dir).status, 2);
    EXPECT_FALSE(test::FileBytesOk(dir / "x.7z"));
    EXPECT_FALSE(test::FileBytesOk(dir / "x.zip"));
}

TEST(CliSevenZip, AddAndDeleteDownToAnEmptyArchive) {
    if (!test::HaveTool("7zz")) GTEST_SKIP() << "7zz is needed";
    ScratchDir dir;
    MakeFiles(dir);
    ASSERT_EQ(Cli({"create", "-t", "7z", "x.7z", "t/a.txt"}, dir).status, 0);
    ASSERT_EQ(Cli({"add", "x.7z", "t/sub"}, dir).status, 0);
    ShellResult l = RunShell("7zz l -slt x.7z", dir.Path());
    for (const char* name : {"t/a.txt", "t/sub", "t/sub/b.txt", "t/sub/empty"})
        EXPECT_NE(l.out.find(std::string("Path = ") + name + "\n"), std::string::npos) << name;
    ASSERT_EQ(Cli({"delete", "x.7z", "t/a.txt"}, dir).status, 0);
    l = RunShell("7zz l -slt x.7z", dir.Path());
    EXPECT_EQ(l.out.find("Path = t/a.txt"), std::string::npos);
    EXPECT_NE(l.out.find("Path = t/sub/b.txt"), std::string::npos);
    ASSERT_EQ(Cli({"delete", "x.7z", "*"}, dir).status, 0);
    const ShellResult t = RunShell("7zz t x.7z", dir.Path());
    EXPECT_EQ(t.status, 0) << t.out;
    EXPECT_EQ(ReadFileBytes(dir / "x.7z").size(), 32u) << "the start header alone";
}

} // namespace
} // namespace orvex
