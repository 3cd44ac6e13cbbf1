// orvex-cli extract and test, run as a script would run them (stdin is not a terminal).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/shell_run.h"
#include "support/zip_builder.h"

namespace orvex {
namespace {

using test::HaveTool;
using test::ListNames;
using test::ReadFileBytes;
using test::ScratchDir;
using test::ShellQuote;

// Exit code of the run, or -1 when the shell did not exit normally; err holds everything the tool
// wrote to stderr.
struct CliResult {
    int status = -1;
    std::string err;
};

// Each argument is shell-quoted, stdin comes from /dev/null so the tool never sees a terminal, and
// stdout is thrown away. stderr goes to stderr.txt in dir, which each call overwrites, so it is
// read back at once.
CliResult RunCli(const std::vector<std::string>& args, const ScratchDir& dir) {
    std::string cmd = ShellQuote(ORVEX_CLI);
    for (const std::string& a : args)
        cmd += " " + ShellQuote(a);
    cmd += " < /dev/null > /dev/null 2> " + ShellQuote(dir / "stderr.txt");
    CliResult r;
    const int st = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code, so it is decoded with the wait macros.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = ReadFileBytes(dir / "stderr.txt");
    return r;
}

// src/ with a few files and folders, packed by zip into a.zip.
void MakeArchive(const ScratchDir& dir) {
    // Two files named a.txt at different depths, so a mask has to match the full entry name to
    // pick just one of them.
    dir.Write("src/a.txt", "alpha");
    dir.Write("src/dir/a.txt", "other alpha");
    dir.Write("src/dir/b.txt", "beta");
    dir.Write("src/dir/sub/c.txt", "gamma");
    // zip runs inside src so the entry names are relative (a.txt, dir/...), and -r adds the
    // folders recursively.
    ASSERT_EQ(std::system(("cd " + ShellQuote(dir / "src") + " && zip -qr " +
                           ShellQuote(dir / "a.zip") + " a.txt dir")
                              .c_str()),
              0);
}

// The regular files below root, relative and sorted ("" root: none).
std::vector<std::string> Files(const std::string& root) {
    // Paths are returned in the same form as the test tables spell them, e.g. "dir/sub/c.txt".
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code form means a root that does not exist (an out folder nothing was written to)
    // gives an empty list instead of throwing. The walk stops at the first error.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) out.push_back(std::filesystem::relative(it->path(), root));
    // Sorting makes the comparison independent of the order the directory walk returns.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CliExtract, MasksSelectByFullName) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    struct Case {
        const char* label;
        std::vector<std::string> masks;
        std::vector<std::string> files;
        int status;
        std::string errPart;
    };
    // Every regular file in the archive, already in the sorted order that Files returns.
    const std::vector<std::string> all = {"a.txt", "dir/a.txt", "dir/b.txt", "dir/sub/c.txt"};
    // A mask matching nothing makes the exit status 1 even when other masks did extract, as the
    // last case shows. "*.txt" matching dir/sub/c.txt shows that a star also matches slashes.
    const Case cases[] = {
        {"no mask: everything", {}, all, 0, "4 extracted, 0 failed"},
        {"an exact name", {"a.txt"}, {"a.txt"}, 0, "1 extracted, 0 failed"},
        {"a folder and everything below",
         {"dir"},
         {"dir/a.txt", "dir/b.txt", "dir/sub/c.txt"},
         0,
         "3 extracted"},
        {"a folder written with a slash", {"dir/sub/"}, {"dir/sub/c.txt"}, 0, "1 extracted"},
        {"star crosses folders", {"*.txt"}, all, 0, "4 extracted"},
        {"question mark", {"dir/?.txt"}, {"dir/a.txt", "dir/b.txt"}, 0, "2 extracted"},
        {"case matters", {"A.TXT"}, {}, 1, "A.TXT: no entry matches"},
        {"one mask of two selects nothing",
         {"a.txt", "nothing*"},
         {"a.txt"},
         1,
         "nothing*: no entry matches"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        MakeArchive(dir);
        // Masks come after the archive path.
        std::vector<std::string> args = {"extract", "-d", dir / "out", dir / "a.zip"};
        args.insert(args.end(), c.masks.begin(), c.masks.end());
        const CliResult r = RunCli(args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        // errPart only has to appear somewhere in stderr, since the summary line carries other
        // text too.
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
        EXPECT_EQ(Files(dir / "out"), c.files);
    }
}

TEST(CliExtract, ContentFoldersAndTheCurrentDirectory) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    ScratchDir dir;
    MakeArchive(dir);
    ASSERT_EQ(::mkdir((dir / "here").c_str(), 0755), 0);
    // Without -d the entries land in the current directory, here dir/here, and the archive is
    // named by a relative path.
    const std::string cmd = "cd " + ShellQuote(dir / "here") + " && " + ShellQuote(ORVEX_CLI) +
                            " extract ../a.zip < /dev/null 2>/dev/null";
    // Comparing the raw wait status with 0 holds only for a normal exit with code 0.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ReadFileBytes(dir / "here/dir/sub/c.txt"), "gamma");
    EXPECT_EQ(ReadFileBytes(dir / "here/dir/a.txt"), "other alpha");
}

TEST(CliExtract, ExistingFiles) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    struct Case {
        const char* label;
        std::vector<std::string> flags;
        std::string after;
        int status;
        std::string errPart;
    };
    // With no terminal to ask, an existing file is kept and the run still ends with 1.
    // --skip-existing keeps it too and counts it as kept, while --overwrite replaces it and ends
    // with 0.
    const Case cases[] = {
        {"kept by default without a terminal", {}, "mine", 1, "kept existing"},
        {"kept when asked to", {"--skip-existing"}, "mine", 1, "3 extracted, 0 failed, 1 kept"},
        {"replaced when asked to", {"--overwrite"}, "alpha", 0, "4 extracted, 0 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        MakeArchive(dir);
        // Only out/a.txt exists beforehand, so three of the four entries never collide.
        dir.Write("out/a.txt", "mine");
        std::vector<std::string> args = {"extract", "-d", dir / "out"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back(dir / "a.zip");
        const CliResult r = RunCli(args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), c.after);
        // The entries that do not collide are written in every case.
        EXPECT_EQ(ReadFileBytes(dir / "out/dir/b.txt"), "beta");
    }
}

TEST(CliExtract, KeptNamesArePrintedWithControlCharactersEscaped) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    ScratchDir dir;
    // The file name contains a raw ESC byte, which the tool has to print when it keeps the file.
    dir.Write("src/esc\x1bname", "e");
    ASSERT_EQ(std::system(("cd " + ShellQuote(dir / "src") + " && zip -q " +
                           ShellQuote(dir / "a.zip") + " *")
                              .c_str()),
              0);
    // A file of the same name already in out forces the "kept" message that names it.
    dir.Write("out/esc\x1bname", "mine");
    const CliResult r = RunCli({"extract", "-d", dir / "out", dir / "a.zip"}, dir);
    EXPECT_EQ(r.status, 1);
    // The byte appears as the four characters \x1b, and the next check makes sure the raw byte
    // never reaches stderr.
    EXPECT_NE(r.err.find("esc\\x1bname"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

// An archive whose only entry is stored, with one data byte changed after packing.
std::string DamagedArchive(const ScratchDir& dir) {
    // -0 stores the data uncompressed, so the twelve X bytes appear literally in the archive file.
    dir.Write("bad/bad.txt", "XXXXXXXXXXXX");
    EXPECT_EQ(std::system(("cd " + ShellQuote(dir / "bad") + " && zip -q -0 " +
                           ShellQuote(dir / "bad.zip") + " bad.txt")
                              .c_str()),
              0);
    std::string z = ReadFileBytes(dir / "bad.zip");
    // The entry name bad.txt contains no X, so the first match is the entry's data.
    const std::size_t at = z.find("XXXXXXXXXXXX");
    EXPECT_NE(at, std::string::npos);
    // One changed data byte leaves every header readable but makes the stored CRC wrong.
    z[at] = 'Y';
    return dir.Write("bad.zip", z);
}

TEST(CliTest, ReportsAndExitStatus) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    ScratchDir dir;
    MakeArchive(dir);
    const std::string bad = DamagedArchive(dir);
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string errPart;
    };
    // All cases share one scratch dir. The "dir/sub" mask selects only dir/sub/c.txt, hence "1
    // OK".
    const Case cases[] = {
        {"sound archive", {"test", dir / "a.zip"}, 0, "4 OK, 0 failed"},
        {"one mask", {"test", dir / "a.zip", "dir/sub"}, 0, "1 OK, 0 failed"},
        {"damaged entry", {"test", bad}, 1, "0 OK, 1 failed"},
        {"damaged entry named", {"test", bad}, 1, "bad.txt: File fails CRC check"},
        {"damaged entry extracted",
         {"extract", "-d", dir / "out", bad},
         1,
         "0 extracted, 1 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CliResult r = RunCli(c.args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
    }
    // test writes nothing
    EXPECT_EQ(ListNames(dir.Path()),
              (std::vector<std::string>{"a.zip", "bad", "bad.zip", "out", "src", "stderr.txt"}));
}

TEST(CliExtract, DamagedAndLockedArchivesEndWithStatusOne) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    ScratchDir dir;
    MakeArchive(dir);
    // cut before the central directory: the entries are still there, the directory is not
    std::string z = ReadFileBytes(dir / "a.zip");
    // Cutting at the first central directory header signature keeps every local header and its
    // data but drops the directory and end record.
    dir.Write("cut.zip", z.substr(0, z.find("PK\x01\x02")));
    dir.Write("lock/locked.txt", "secret");
    // zip -P encrypts the entry with the traditional scheme under the password pw.
    ASSERT_EQ(std::system(("cd " + ShellQuote(dir / "lock") + " && zip -q -P pw " +
                           ShellQuote(dir / "locked.zip") + " locked.txt")
                              .c_str()),
              0);
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string errPart;
    };
    const Case cases[] = {
        {"no central directory",
         {"extract", "-d", dir / "o1", dir / "cut.zip"},
         "no central directory"},
        // without a terminal a missing password is not asked for
        {"encrypted, no password",
         {"extract", "-d", dir / "o2", dir / "locked.zip"},
         "0 extracted, 1 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CliResult r = RunCli(c.args, dir);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
    }
    // Despite status 1, the entries are still recovered from the local headers of the cut archive.
    EXPECT_EQ(ReadFileBytes(dir / "o1/dir/sub/c.txt"), "gamma");
    // The locked entry fails without a password, and nothing of it is left in o2.
    EXPECT_TRUE(ListNames(dir / "o2").empty());
}

// Little-endian value into an image at a position.
void PutLE(std::vector<std::uint8_t>& b, std::int64_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Directory records that disagree with each other are reported by test (and extract) with
// exit 1, while every entry that can be read is still extracted; an empty archive with bytes
// after its comment is just empty.
TEST(CliTest, DirectoryDamageIsReported) {
    using test::ZipBuilder;
    using test::ZipLayout;
    // Only bit 63 is set, so the value reads as negative when taken as a signed 64-bit number.
    constexpr std::uint64_t kNegative = std::uint64_t{1} << 63;
    auto zip64 = []() { return ZipBuilder().Add("a", "alpha").End(ZipBuilder::EndForm::Zip64); };
    // Sets both Zip64 entry counts to n while the archive holds one entry and stays a few hundred
    // bytes long.
    auto withZip64Counts = [&](std::uint64_t n) {
        ZipLayout L = zip64().Build();
        PutLE(L.bytes, L.zip64EndPos + 24, n, 8);
        PutLE(L.bytes, L.zip64EndPos + 32, n, 8);
        return L.bytes;
    };
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        int listStatus;
        int testStatus;
        std::string errPart; // in test's report
        std::vector<std::string> files;
    };
    std::vector<Case> cases;
    {
        // An archive with no entries and a comment, followed by 24 extra bytes. All three commands
        // are expected to succeed and extract nothing.
        std::vector<std::uint8_t> b = ZipBuilder().Comment("note").Build().bytes;
        const std::string tail(24, 'T');
        b.insert(b.end(), tail.begin(), tail.end());
        cases.push_back({"empty archive, bytes after the comment", b, 0, 0, "0 OK, 0 failed", {}});
    }
    {
        ZipLayout L = ZipBuilder().Add("a", "alpha").Build();
        // Both 2-byte entry counts in the end record say 2, while the directory holds one record.
        PutLE(L.bytes, L.endPos + 8, 2, 2);
        PutLE(L.bytes, L.endPos + 10, 2, 2);
        cases.push_back({"entry count disagrees", L.bytes, 0, 1, "entry count disagrees", {"a"}});
    }
    cases.push_back({"Zip64 count 2^32 in a small file",
                     withZip64Counts(std::uint64_t{1} << 32),
                     0,
                     1,
                     "entry count larger than the file can hold",
                     {"a"}});
    cases.push_back({"Zip64 count 2^63 in a small file",
                     withZip64Counts(kNegative),
                     0,
                     1,
                     "entry count larger than the file can hold",
                     {"a"}});
    {
        ZipLayout L = zip64().Build();
        // The low bits keep the real directory offset; only the sign bit is added.
        PutLE(L.bytes, L.zip64EndPos + 48, static_cast<std::uint64_t>(L.centralPos) | kNegative, 8);
        cases.push_back(
            {"negative Zip64 directory offset", L.bytes, 0, 1, "negative directory offset", {"a"}});
    }
    {
        ZipLayout L = ZipBuilder().Add("a", "alpha").Comment("abc").Build();
        // The comment length says 50, while only the 3 comment bytes follow.
        PutLE(L.bytes, L.endPos + 20, 50, 2);
        cases.push_back({"archive comment overruns the file",
                         L.bytes,
                         0,
                         1,
                         "archive comment runs past the end of the file",
                         {"a"}});
    }
    {
        ZipLayout L = ZipBuilder().Add("a", "alpha").Build();
        // 30 extra comment bytes would run past the directory's end.
        PutLE(L.bytes, L.centralPos + 32, 30, 2); // the entry's comment length
        cases.push_back({"entry comment overruns the directory",
                         L.bytes,
                         0,
                         1,
                         "central record runs past the directory's end",
                         {"a"}});
    }
    {
        // The extra field bytes declare more data than the record holds, per the case's label.
        test::ZipEntrySpec e{"a", "alpha", {}, {0x34, 0x12, 0x64, 0x00, 1, 2, 3, 4}, false};
        cases.push_back({"extra field overruns its record",
                         ZipBuilder().Add(e).Build().bytes,
                         0,
                         1,
                         "extra field overruns its record",
                         {"a"}});
    }
    {
        // An empty end record between the directory and the real one, counted in the
        // directory's size.
        ZipLayout L = ZipBuilder().Add("a", "alpha").DirSizeDelta(22).Build();
        // 22 bytes is the smallest end record: just the signature, with every count, size and
        // length zero.
        std::vector<std::uint8_t> second(22, 0);
        PutLE(second, 0, 0x06054B50, 4);
        // Inserted right before the real end record, so it sits at the end of the directory that
        // DirSizeDelta(22) enlarged.
        L.bytes.insert(L.bytes.begin() + L.endPos, second.begin(), second.end());
        cases.push_back({"a second end record", L.bytes, 0, 1, "a second end record", {"a"}});
    }
    // Only the named entry b is expected on disk.
    cases.push_back({"an entry without a name",
                     ZipBuilder().Add("", "lost").Add("b", "beta").Build().bytes,
                     0,
                     1,
                     "an entry without a name",
                     {"b"}});

    // Each case gets a fresh dir. list is expected to accept every damaged archive, while extract
    // must end with the same status as test and still write the files listed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        const std::string archive = dir.Write("a.zip", std::string(c.bytes.begin(), c.bytes.end()));
        const CliResult list = RunCli({"list", archive}, dir);
        EXPECT_EQ(list.status, c.listStatus) << list.err;
        const CliResult tested = RunCli({"test", archive}, dir);
        EXPECT_EQ(tested.status, c.testStatus) << tested.err;
        EXPECT_NE(tested.err.find(c.errPart), std::string::npos) << tested.err;
        const CliResult extracted = RunCli({"extract", "-d", dir / "out", archive}, dir);
        EXPECT_EQ(extracted.status, c.testStatus) << extracted.err;
        EXPECT_EQ(Files(dir / "out"), c.files);
    }
}

TEST(Cli, HelpPrintsTheUsage) {
    ScratchDir dir;
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        // RunShell captures stdout and stderr separately, so the usage text can be required on
        // stdout and stderr can be required to stay empty.
        const test::ShellResult r =
            test::RunShell(ShellQuote(ORVEX_CLI) + " " + option, dir.Path());
        EXPECT_EQ(r.status, 0) << r.err;
        // rfind with position 0 only matches at the very start, so this checks that the output
        // begins with the usage line.
        EXPECT_EQ(r.out.rfind("usage: orvex-cli COMMAND", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("extract [-d DIR]"), std::string::npos) << r.out;
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

// A destination the user may not write to is refused in plain words, exit 2. Root may write
// anywhere, so as root the tool runs as "nobody".
TEST(CliExtract, DestinationWithoutWritePermission) {
    ScratchDir dir;
    const std::vector<std::uint8_t> zip = test::ZipBuilder().Add("a.txt", "alpha").Build().bytes;
    const std::string archive = dir.Write("a.zip", std::string(zip.begin(), zip.end()));
    const std::string dest = dir / "ro";
    std::filesystem::create_directory(dest);
    // The scratch dir and archive are opened up so that the unprivileged user below can reach
    // them. Only dest lacks write permission.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(archive.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dest.c_str(), 0555), 0);
    std::string runAs;
    if (::geteuid() == 0) {
        if (!HaveTool("setpriv")) GTEST_SKIP() << "setpriv is not installed";
        // As root, the tool runs as uid and gid 65534 with no supplementary groups, so the mode
        // bits on dest apply to it.
        runAs = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    const test::ShellResult r = test::RunShell(runAs + ShellQuote(ORVEX_CLI) + " extract -d " +
                                                   ShellQuote(dest) + " " + ShellQuote(archive),
                                               dir.Path());
    EXPECT_EQ(r.status, 2) << r.err;
    // The whole of stderr must be this one line, exit status 2, and nothing may be created in
    // dest.
    EXPECT_EQ(r.err, "orvex-cli: permission denied: " + dest + "\n");
    EXPECT_TRUE(ListNames(dest).empty());
}

// A disk that fills up during an extraction: the message is said once, and every entry that
// was not extracted (the one that hit the full disk and those never tried) counts as failed.
TEST(CliExtract, FullDiskCountsEveryEntryNotExtracted) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    ScratchDir dir;
    test::ZipBuilder b;
    constexpr int kEntries = 8;
    for (int i = 0; i < kEntries; ++i) {
        std::string data;
        // Each entry gets at least 20000 bytes of comma-separated numbers. The i*100000 offset
        // keeps each entry's text different from the others.
        for (int j = 0; data.size() < 20000; ++j)
            data += std::to_string(i * 100000 + j) + ",";
        b.Add("f" + std::to_string(i), data);
    }
    const std::vector<std::uint8_t> zip = b.Build().bytes;
    const std::string archive = dir.Write("a.zip", std::string(zip.begin(), zip.end()));
    const std::string small = dir / "small";
    std::filesystem::create_directory(small);
    // A 64 KiB tmpfs, far smaller than the eight entries of at least 20000 bytes each. Where
    // mounting fails, the test is skipped instead of failing.
    if (std::system(
            ("mount -t tmpfs -o size=64k tmpfs " + ShellQuote(small) + " 2>/dev/null").c_str()) !=
        0)
        GTEST_SKIP() << "cannot mount a small file system here";
    const CliResult r = RunCli({"extract", "-d", small, archive}, dir);
    // The written files are listed before unmounting, since umount hides them.
    const std::vector<std::string> written = Files(small);
    std::system(("umount " + ShellQuote(small)).c_str());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Disk full"), std::string::npos) << r.err;
    // The disk-full reason must not be repeated inside its own message.
    EXPECT_EQ(r.err.find("Disk full (Disk full)"), std::string::npos) << r.err;
    // At least one entry fitted and at least one did not, so the summary has to split them.
    ASSERT_GT(written.size(), 0u);
    ASSERT_LT(written.size(), static_cast<std::size_t>(kEntries));
    const std::size_t n = written.size();
    // With n = 3 files written, the summary must read "3 extracted, 5 failed", counting the
    // entries never tried as failed.
    EXPECT_NE(
        r.err.find(std::to_string(n) + " extracted, " + std::to_string(kEntries - n) + " failed"),
        std::string::npos)
        << r.err;
}

TEST(CliExtract, UnusableArgumentsAndArchives) {
    ScratchDir dir;
    dir.Write("notes.txt", "just words, not an archive, however long it goes on for\n");
    dir.Write("folder/x", "x");
    // Each case is unusable as a whole: no archive, an unknown option, two conflicting options, -d
    // without a value, -d given to test, a missing file, a folder, and a text file. All of them
    // must end with 2 and a message.
    const std::vector<std::vector<std::string>> cases = {
        {"extract"},
        {"test"},
        {"extract", "--bogus", dir / "notes.txt"},
        {"extract", "--overwrite", "--skip-existing", dir / "notes.txt"},
        {"extract", dir / "notes.txt", "-d"},
        {"test", "-d", dir / "x", dir / "notes.txt"},
        {"extract", dir / "missing.zip"},
        {"extract", dir / "folder"},
        {"test", dir / "notes.txt"},
    };
    for (const auto& args : cases) {
        // The second argument tells the cases apart. The two one-argument cases use the command
        // instead.
        SCOPED_TRACE(args.size() > 1 ? args[1] : args[0]);
        const CliResult r = RunCli(args, dir);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
}

} // namespace
} // namespace orvex
