// orvex-cli create -t uue|xxe|b64: the text written decodes with uudecode, uudeview, munpack
// and Python's email package, byte for byte, and reads back through orvex-cli extract.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/random_bytes.h"
#include "support/scratch_dir.h"
#include "support/shell_run.h"

namespace orvex {
namespace {

using test::CommandLine;
using test::ReadFileBytes;
using test::RunShell;
using test::ScratchDir;
using test::ShellResult;

// Runs the built CLI with these arguments, quoted through CommandLine, and passes the scratch
// folder path to RunShell.
ShellResult Cli(const std::vector<std::string>& args, const ScratchDir& dir) {
    std::vector<std::string> argv{ORVEX_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunShell(CommandLine(argv), dir.Path());
}

// Walks every MIME part that has a file name and writes its decoded payload under got/, so
// Python's email package acts as one more decoder.
const char* kPythonRead = R"(
import sys, email
from email import policy
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
for part in m.walk():
    name = part.get_filename()
    if name:
        open('got/' + name, 'wb').write(part.get_payload(decode=True))
)";

TEST(CliCreateEncoded, WhatItWritesDecodesWithThePeerTools) {
    struct Case {
        const char* type;
        const char* tool;
        const char* command; // decodes t.txt into got/data.bin
    };
    const Case cases[] = {
        {"uue", "uudecode", "uudecode -o got/data.bin t.txt"},
        {"uue", "uudeview", "uudeview -i -q -p got t.txt"},
        {"xxe", "uudeview", "uudeview -i -q -p got t.txt"},
        {"b64", "uudeview", "uudeview -i -q -p got t.txt"},
        {"b64", "munpack", "cd got && munpack -q ../t.txt"},
        {"b64", "python3", "python3 read.py t.txt"},
        {"uue", "true", "true"}, // our own extract below
        {"xxe", "true", "true"},
        {"b64", "true", "true"},
    };
    // All cases encode the same 50000 bytes, made from the same RandomBytes arguments.
    const auto data = test::RandomBytes(50000, 3);
    for (const Case& c : cases) {
        // GTEST_SKIP leaves the whole test body, so one missing tool skips all later cases too.
        if (!test::HaveTool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
        SCOPED_TRACE(std::string(c.type) + " " + c.command);
        ScratchDir dir;
        dir.Write("data.bin", std::string(data.begin(), data.end()));
        dir.Write("read.py", kPythonRead);
        // Writing a placeholder file creates the got folder that each decoder writes into.
        dir.Write("got/.keep", "");
        const ShellResult made = Cli({"create", "-t", c.type, "t.txt", "data.bin"}, dir);
        ASSERT_EQ(made.status, 0) << made.err;
        const ShellResult r = RunShell(c.command, dir.Path());
        ASSERT_EQ(r.status, 0) << r.err;
        // Cases whose tool is "true" decode nothing themselves; orvex-cli extract does the
        // decoding into got.
        if (std::string(c.tool) == "true") {
            const ShellResult x = Cli({"extract", "-d", "got", "t.txt"}, dir);
            ASSERT_EQ(x.status, 0) << x.err;
        }
        EXPECT_TRUE(ReadFileBytes(dir / "got/data.bin") == std::string(data.begin(), data.end()));
    }
}

TEST(CliCreateEncoded, ANameCannotAddHeaderLinesAndOneFileIsAllItTakes) {
    ScratchDir dir;
    // The file name holds a quote and a carriage return; the header must show both as underscores,
    // so no new header line can start.
    dir.Write("a\"b\rX-Injected: yes", "payload");
    dir.Write("second", "x");
    ShellResult r = Cli({"create", "-t", "b64", "t.txt", "a\"b\rX-Injected: yes"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = ReadFileBytes(dir / "t.txt");
    EXPECT_NE(text.find("filename=\"a_b_X-Injected: yes\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\rX-Injected: yes"), std::string::npos);

    // A second file has no place in an encoded text: reported, not silently left out.
    r = Cli({"create", "-t", "uue", "two.uue", "second", "a\"b\rX-Injected: yes"}, dir);
    // Two files for one encoded text must fail with a nonzero status, not silently drop one file.
    EXPECT_NE(r.status, 0);
    // A password would not protect anything: refused.
    r = Cli({"create", "-t", "uue", "-p", "secret", "p.uue", "second"}, dir);
    EXPECT_NE(r.status, 0);
    // The error text for a refused password must not repeat the password.
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
}

} // namespace
} // namespace orvex
