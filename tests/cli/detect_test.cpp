// orvex-cli detect, run as a script would run it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/shell_run.h"
#include "support/zip_builder.h"

namespace orvex {
namespace {

// Runs the built CLI with these arguments, quoted through CommandLine, and passes the scratch
// folder path to RunShell.
test::ShellResult RunCli(const std::vector<std::string>& args, const test::ScratchDir& dir) {
    std::vector<std::string> argv = {ORVEX_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunShell(test::CommandLine(argv), dir.Path());
}

std::string AsString(const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

TEST(CliDetect, PrintsTypeAndStartOffset) {
    test::ScratchDir dir;
    const std::string zip =
        AsString(test::ZipBuilder().Add("a.txt", "alpha").Add("b.txt", "beta").Build().bytes);
    // Prefix puts the ten bytes of "#!/bin/sh\n" before the archive, so detect must report the zip
    // at offset 10.
    const std::string behindJunk =
        AsString(test::ZipBuilder().Add("a.txt", "alpha").Prefix("#!/bin/sh\n").Build().bytes);
    dir.Write("a.zip", zip);
    dir.Write("lib.jar", zip);
    dir.Write("with space.zip", behindJunk);
    dir.Write("notes.txt", "nothing archived in here, just words and more words\n");
    dir.Write("folder/keep", "x");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    // Success prints the type and start offset on one line. A file that is not an archive still
    // prints "atNA -1" but exits with 2. Usage and open errors print nothing on stdout.
    const Case cases[] = {
        {"zip", {"detect", dir / "a.zip"}, "atZip 0\n", 0},
        {"jar", {"detect", dir / "lib.jar"}, "atJar 0\n", 0},
        {"behind junk, name with a blank", {"detect", dir / "with space.zip"}, "atZip 10\n", 0},
        {"not an archive", {"detect", dir / "notes.txt"}, "atNA -1\n", 2},
        {"missing file", {"detect", dir / "missing.zip"}, "", 2},
        {"a folder", {"detect", dir / "folder"}, "", 2},
        {"no archive named", {"detect"}, "", 2},
        {"two archives named", {"detect", dir / "a.zip", dir / "a.zip"}, "", 2},
        {"unknown command", {"detetc", dir / "a.zip"}, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ShellResult r = RunCli(c.args, dir);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        // Failures say why on stderr; success is silent there.
        EXPECT_EQ(r.err.empty(), c.status == 0) << r.err;
    }
}

TEST(CliDetect, UnreadableFile) {
    // Root can read a file with mode 0, so for root the open would not fail.
    if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
    test::ScratchDir dir;
    const std::string path = dir.Write("locked.zip", "PK\x03\x04 locked away from everyone");
    // Mode 0 makes the file unreadable, which is the failure detect must report as "cannot open".
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const test::ShellResult r = RunCli({"detect", path}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
}

} // namespace
} // namespace orvex
