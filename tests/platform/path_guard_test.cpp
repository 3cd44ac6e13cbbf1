/*
 * Tests the guard that keeps archive entries inside a destination folder. ResolveEntryName turns
 * an entry name into cleaned components or an error. It takes both slash kinds as separators,
 * strips roots and drive prefixes, and refuses names that climb above the start or hold a NUL.
 * Destination, opened on a folder, walks those components to create outputs, folders, links and
 * attribute changes, refusing links met on the way. OutputFile writes to a temporary that takes
 * the final name only on commit, so a discarded, failed or dropped output leaves any existing file
 * as it was. Results are checked on disk, including that nothing appears in a sibling folder
 * outside.
 */
#include "platform/path_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scratch_dir.h"
#include "support/temp_files.h"

namespace orvex::platform {
namespace {

namespace fs = std::filesystem;
using test::ListNames;
using test::ReadFileBytes;
using test::ScratchDir;

// ---- names ----

struct NameCase {
    std::string name;
    GuardError error;
    std::string relative; // when accepted
    bool directory;
};

TEST(PathGuardNames, ResolveEntryName) {
    // A drive is one letter and a colon at the very start. Drives, slashes and backslashes are
    // stripped from the front repeatedly, so "/C:/\\D:x" leaves x. A ".." that climbs above the
    // first component is refused even behind a drive, as in "C:..\\x". A NUL is refused wherever
    // it sits, so "ok/\0/../../x" reports NulInName. A name that reduces to nothing is EmptyName
    // unless it ends in a separator, as "///" and "./" do, which gives an empty folder entry.
    const NameCase cases[] = {
        // traversal
        {"../x", GuardError::EscapesDestination, "", false},
        {"a/../../x", GuardError::EscapesDestination, "", false},
        {"..\\x", GuardError::EscapesDestination, "", false},
        {"a\\b\\..\\..\\..\\x", GuardError::EscapesDestination, "", false},
        {"/..", GuardError::EscapesDestination, "", false},
        {"C:..\\x", GuardError::EscapesDestination, "", false},
        {std::string("a\0b", 3), GuardError::NulInName, "", false},
        {std::string("ok/\0/../../x", 12), GuardError::NulInName, "", false},
        // stripped roots and drives
        {"C:\\x", GuardError::None, "x", false},
        {"c:x", GuardError::None, "x", false},
        {"/etc/passwd", GuardError::None, "etc/passwd", false},
        {"\\\\server\\share\\f", GuardError::None, "server/share/f", false},
        {"/C:/\\D:x", GuardError::None, "x", false},
        {"C:", GuardError::EmptyName, "", false},
        {"///", GuardError::None, "", true},
        {"", GuardError::EmptyName, "", false},
        // ordinary shapes
        {"a//b\\\\c", GuardError::None, "a/b/c", false},
        {"./a/./b", GuardError::None, "a/b", false},
        {"a/b/../c", GuardError::None, "a/c", false},
        {"dir\\sub\\", GuardError::None, "dir/sub", true},
        {"./", GuardError::None, "", true},
        {"a/..", GuardError::EmptyName, "", false},
        // not drives, not dots: ordinary names on Linux
        {"1:x", GuardError::None, "1:x", false},
        {"ab:c", GuardError::None, "ab:c", false},
        {"a/C:x", GuardError::None, "a/C:x", false},
        {"...", GuardError::None, "...", false},
        {"..a/b..", GuardError::None, "..a/b..", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\"");
        EntryPath p = ResolveEntryName(c.name);
        EXPECT_EQ(p.error, c.error);
        if (c.error == GuardError::None) {
            // Relative joins the cleaned components with '/', so "a//b\\\\c" comes out as "a/b/c".
            // directory records that the name ended in a separator, as in "dir\\sub\\".
            EXPECT_EQ(p.Relative(), c.relative);
            EXPECT_EQ(p.directory, c.directory);
        } else {
            // A refused name carries no components, so a caller that skips the error check still
            // has no path to write to.
            EXPECT_TRUE(p.components.empty());
        }
    }
}

TEST(PathGuardNames, BaseOnlyKeepsTheLastComponent) {
    EXPECT_EQ(ResolveEntryName("C:\\a\\b\\file.txt").BaseOnly().Relative(), "file.txt");
    // A name ending in a separator has no file part, so BaseOnly of "a/b/" is empty.
    EXPECT_TRUE(ResolveEntryName("a/b/").BaseOnly().components.empty());
    // BaseOnly keeps the error of a refused name instead of salvaging its last part.
    EXPECT_EQ(ResolveEntryName("../x").BaseOnly().error, GuardError::EscapesDestination);
}

// ---- the disk ----

// Extracts content under entryName the way an extractor does: resolve, open, write, commit.
GuardStatus Extract(Destination& dest, const std::string& entryName, const std::string& content) {
    EntryPath e = ResolveEntryName(entryName);
    // A refused name is passed on as the status with a zero second field, before anything touches
    // the disk.
    if (!e.Ok()) return GuardStatus{e.error, 0};
    OutputFile out;
    // The second argument is true, which lets entries such as "etc/passwd" land in folders that do
    // not exist yet.
    if (GuardStatus s = dest.CreateOutput(e, true, out); !s) return s;
    // A failed write is reported as a system error carrying errno.
    if (!out.Stream().Write(content.data(), static_cast<std::int64_t>(content.size())))
        return GuardStatus{GuardError::System, errno};
    // An empty Finish commits without setting a time or a mode.
    return out.Commit({});
}

// Each test gets a scratch folder holding dest, where entries go, and outside, a sibling that must
// stay as each test left it.
class PathGuardDisk : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(scratch / "dest");
        fs::create_directory(scratch / "outside");
        // The second argument is false, so the folder must already exist.
        ASSERT_TRUE(dest.Open(scratch / "dest", false));
    }
    // Everything that exists in the scratch folder outside the destination.
    std::vector<std::string> Outside() const { return ListNames(scratch / "outside"); }

    ScratchDir scratch;
    Destination dest;
};

TEST_F(PathGuardDisk, TraversalNamesAreRefusedAndWriteNothing) {
    // the destination sits two levels down so that "../x" and "../../x" both have somewhere
    // real to land if the guard let them through
    fs::create_directories(scratch / "outside/deeper/dest");
    Destination deep;
    ASSERT_TRUE(deep.Open(scratch / "outside/deeper/dest", false));
    const std::pair<std::string, GuardError> names[] = {
        {"../x", GuardError::EscapesDestination},
        {"a/../../x", GuardError::EscapesDestination},
        {"..\\x", GuardError::EscapesDestination},
        {"a\\..\\..\\..\\x", GuardError::EscapesDestination},
        {std::string("a\0b", 3), GuardError::NulInName},
    };
    for (const auto& [name, error] : names) {
        SCOPED_TRACE(name);
        // Each name is refused with the error that ResolveEntryName gives it.
        EXPECT_EQ(Extract(deep, name, "pwned").error, error);
    }
    // Nothing appeared beside or above the deep destination, nor inside it.
    EXPECT_EQ(ListNames(scratch / "outside/deeper"), std::vector<std::string>{"dest"});
    EXPECT_EQ(ListNames(scratch / "outside"), std::vector<std::string>{"deeper"});
    EXPECT_TRUE(ListNames(scratch / "outside/deeper/dest").empty());
}

TEST_F(PathGuardDisk, DriveAndRootPrefixesLandBelowTheDestination) {
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\x", "x"},
        {"/etc/passwd", "etc/passwd"},
        {"\\\\server\\share\\f", "server/share/f"},
    };
    for (const auto& [name, rel] : cases) {
        SCOPED_TRACE(name);
        // Absolute and drive names are written below the destination, never at the root they name.
        ASSERT_TRUE(Extract(dest, name, "data of " + name));
        EXPECT_EQ(ReadFileBytes(scratch / ("dest/" + rel)), "data of " + name);
    }
}

TEST_F(PathGuardDisk, DirectoryLinkOnTheWayIsRefused) {
    // dest/a -> ../outside: "a/x" would land in outside/x if the link were followed
    fs::create_directory_symlink("../outside", scratch / "dest/a");
    EntryPath e = ResolveEntryName("a/x");
    OutputFile out;
    // The link on the way is found before any file is opened, so out stays closed.
    EXPECT_EQ(dest.CreateOutput(e, true, out).error, GuardError::LinkOnPath);
    EXPECT_FALSE(out.IsOpen());
    // MakeDirs and Stat walk the same components and stop at the same link.
    EXPECT_EQ(dest.MakeDirs(ResolveEntryName("a/sub/"), true).error, GuardError::LinkOnPath);
    FileInfo info;
    EXPECT_EQ(dest.Stat(e, info).error, GuardError::LinkOnPath);
    // A deeper path below the link is refused too, so no folder is made through it.
    EXPECT_EQ(Extract(dest, "a/deeper/x", "pwned").error, GuardError::LinkOnPath);
    EXPECT_TRUE(Outside().empty());
    // the link is left as it was
    EXPECT_TRUE(fs::is_symlink(scratch / "dest/a"));
}

TEST_F(PathGuardDisk, LinkAtTheFinalNameIsReplacedNotWrittenThrough) {
    // f points at an outside file that exists, and g at one that does not exist yet.
    std::string victim = scratch.Write("outside/victim", "keep me");
    fs::create_symlink(victim, scratch / "dest/f");
    fs::create_symlink(scratch / "outside/new-file", scratch / "dest/g");
    // Committing replaces the link at the final name with a regular file, so the victim keeps its
    // bytes and no new file appears outside.
    ASSERT_TRUE(Extract(dest, "f", "entry data"));
    ASSERT_TRUE(Extract(dest, "g", "entry data"));
    EXPECT_EQ(ReadFileBytes(victim), "keep me");
    EXPECT_EQ(Outside(), std::vector<std::string>{"victim"});
    EXPECT_FALSE(fs::is_symlink(scratch / "dest/f"));
    EXPECT_EQ(ReadFileBytes(scratch / "dest/f"), "entry data");
    EXPECT_EQ(ReadFileBytes(scratch / "dest/g"), "entry data");
}

TEST_F(PathGuardDisk, LinkToAFolderAtTheFinalNameOfADirectoryEntryIsRefused) {
    fs::create_directory_symlink("../outside", scratch / "dest/d");
    // For a folder entry, a folder link at the final name is refused rather than replaced or
    // followed.
    EXPECT_EQ(dest.MakeDirs(ResolveEntryName("d/"), false).error, GuardError::LinkOnPath);
    EXPECT_EQ(dest.SetAttributes(ResolveEntryName("d/"), {true, 0, 0, true, 0700}).error,
              GuardError::LinkOnPath);
    struct stat st;
    ASSERT_EQ(::stat((scratch / "outside").c_str(), &st), 0);
    // The folder the link points at did not receive the 0700 mode the entry asked for.
    EXPECT_NE(st.st_mode & 0777, 0700u);
}

TEST_F(PathGuardDisk, FileOrFolderInTheWay) {
    scratch.Write("dest/file", "x");
    fs::create_directory(scratch / "dest/folder");
    OutputFile out;
    // "file/x" needs a regular file as its parent and is refused as NotADirectory. "folder" names
    // an existing folder and is refused as IsADirectory.
    EXPECT_EQ(dest.CreateOutput(ResolveEntryName("file/x"), true, out).error,
              GuardError::NotADirectory);
    EXPECT_EQ(dest.CreateOutput(ResolveEntryName("folder"), true, out).error,
              GuardError::IsADirectory);
    EXPECT_EQ(ReadFileBytes(scratch / "dest/file"), "x");
}

TEST_F(PathGuardDisk, FailedEntryLeavesTheExistingFileByteIdentical) {
    // Twelve bytes with a NUL and a high byte, so a copy that stopped at the NUL or changed bytes
    // would not match.
    const std::string old = std::string("old\0content\xff", 12);
    std::string target = scratch.Write("dest/sub/f.bin", old);
    ::chmod(target.c_str(), 0640);
    struct stat before;
    // Inode and mode are recorded, so a replacement by rename would show even if the bytes
    // matched.
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    OutputFile out;
    ASSERT_TRUE(dest.CreateOutput(ResolveEntryName("sub/f.bin"), false, out));
    // A file is already at the name, so the output reports that it would replace one.
    EXPECT_TRUE(out.ReplacesExisting());
    ASSERT_TRUE(out.Stream().Write("partial", 7));
    // Discard drops the temporary and its partial bytes.
    out.Discard();

    // a damaged output is not kept over an existing file either
    ASSERT_TRUE(dest.CreateOutput(ResolveEntryName("sub/f.bin"), false, out));
    ASSERT_TRUE(out.Stream().Write("damaged", 7));
    // CommitIfNameFree refuses because the name is taken; the listing at the end shows it left no
    // temporary either.
    EXPECT_EQ(out.CommitIfNameFree({}).error, GuardError::Exists);

    // and an output dropped without a decision commits nothing
    {
        // Destroyed without Commit or Discard, the output writes nothing to the name.
        OutputFile dropped;
        ASSERT_TRUE(dest.CreateOutput(ResolveEntryName("sub/f.bin"), false, dropped));
        ASSERT_TRUE(dropped.Stream().Write("dropped", 7));
    }

    struct stat after;
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(ReadFileBytes(target), old);
    // The same inode shows that the original file was never replaced.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // Only f.bin remains: none of the three outputs left a temporary name.
    EXPECT_EQ(ListNames(scratch / "dest/sub"), std::vector<std::string>{"f.bin"});
}

// One call of Conclude: whether the entry came out whole, whether a damaged output may be kept,
// whether a file was at the name before, the status expected and what the name holds afterwards.
struct ConcludeCase {
    bool entryOk;
    bool keepDamaged;
    bool existed;
    GuardError status;
    const char* onDisk; // nullptr: nothing at the name
};

TEST_F(PathGuardDisk, ConcludeKeepsADamagedOutputOnlyWhereNoFileExisted) {
    // A whole entry is always committed. A damaged one is kept only if asked and no file existed.
    // Asked while a file existed, it reports Exists and the old bytes stay. Not asked, it is
    // dropped, leaving the old file or nothing.
    const ConcludeCase cases[] = {
        {true, false, true, GuardError::None, "new"},
        {true, true, false, GuardError::None, "new"},
        {false, true, false, GuardError::None, "new"},
        {false, true, true, GuardError::Exists, "old"},
        {false, false, true, GuardError::None, "old"},
        {false, false, false, GuardError::None, nullptr},
    };
    // Counts names so that each case works on its own file.
    int i = 0;
    for (const ConcludeCase& c : cases) {
        SCOPED_TRACE(i);
        const std::string name = "f" + std::to_string(i++);
        if (c.existed) scratch.Write("dest/" + name, "old");
        OutputFile out;
        ASSERT_TRUE(dest.CreateOutput(ResolveEntryName(name), false, out));
        EXPECT_EQ(out.ReplacesExisting(), c.existed);
        ASSERT_TRUE(out.Stream().Write("new", 3));
        EXPECT_EQ(out.Conclude(c.entryOk, c.keepDamaged, {}).error, c.status);
        // Conclude closes the output whatever it decided.
        EXPECT_FALSE(out.IsOpen());
        if (c.onDisk)
            EXPECT_EQ(ReadFileBytes(scratch / ("dest/" + name)), c.onDisk);
        else
            EXPECT_FALSE(fs::exists(scratch / ("dest/" + name)));
        // rfind with start 0 tests for a leading "kvx"; no temporary of that prefix may be left
        // after any case.
        for (const std::string& n : ListNames(scratch / "dest"))
            EXPECT_EQ(n.rfind("kvx", 0), std::string::npos) << n;
    }
}

TEST_F(PathGuardDisk, TemporaryOutputIsPrivateUntilCommitted) {
    // With a umask of 0, a 0600 result must come from the output itself, not from the mask.
    test::UmaskGuard um(0);
    const std::string folder = scratch.Path() + "/dest";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        test::NamedTemps force(named);
        OutputFile out;
        ASSERT_TRUE(dest.CreateOutput(ResolveEntryName("f"), false, out));
        struct stat st;
        ASSERT_EQ(::fstat(out.Stream().Handle(), &st), 0);
        // While uncommitted, only the owner may read or write the temporary.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // unnamed where the file system allows, else "kvx-<pid>-..."
        std::vector<std::string> names = ListNames(folder);
        // The unnamed pass may leave no name in the folder when UnnamedFilesIn reports support.
        // Otherwise exactly one temporary name is visible.
        if (!named && test::UnnamedFilesIn(folder)) {
            EXPECT_EQ(names, std::vector<std::string>{});
        } else {
            ASSERT_EQ(names.size(), 1u);
            // The temporary's name starts with "kvx-", the process id and a dash.
            EXPECT_EQ(names[0].rfind("kvx-" + std::to_string(::getpid()) + "-", 0), 0u) << names[0];
        }
    }
}

// Both kinds of temporary output commit to the same file and leave no other name behind;
// discarded, they leave nothing.
TEST_F(PathGuardDisk, NamedAndUnnamedOutputsCommitAlike) {
    const std::string folder = scratch.Path() + "/dest";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        test::NamedTemps force(named);
        OutputFile out;
        ASSERT_TRUE(dest.CreateOutput(ResolveEntryName("f"), false, out));
        ASSERT_TRUE(out.Stream().Write("data", 4));
        EXPECT_TRUE(out.Commit({}));
        // After commit only the final name is left.
        EXPECT_EQ(ListNames(folder), std::vector<std::string>{"f"});
        EXPECT_EQ(ReadFileBytes(folder + "/f"), "data");
        OutputFile gone;
        ASSERT_TRUE(dest.CreateOutput(ResolveEntryName("f"), false, gone));
        ASSERT_TRUE(gone.Stream().Write("other", 5));
        gone.Discard();
        EXPECT_EQ(ListNames(folder), std::vector<std::string>{"f"});
        // The discarded second output left the committed bytes as they were.
        EXPECT_EQ(ReadFileBytes(folder + "/f"), "data");
        // Removed so the next pass creates f anew instead of replacing it.
        ASSERT_EQ(::unlink((folder + "/f").c_str()), 0);
    }
}

// One commit: whether a mode is applied, the mode, the umask in force and the permission bits
// expected on disk.
struct ModeCase {
    bool setMode;
    std::uint32_t mode;
    unsigned umask;
    std::uint32_t expected;
};

TEST_F(PathGuardDisk, CommitRestoresDateAndPermissionBitsNeverSetId) {
    // With setMode the mode is applied whatever the umask, so 0777 under 077 stays 0777. Set-id
    // and sticky bits are still dropped, so 06777 gives 0777 and 01644 gives 0644. Without setMode
    // the file gets 0666 minus the umask: 022 gives 0644 and 027 gives 0640.
    const ModeCase cases[] = {
        {true, 0755, 022, 0755},  {true, 0600, 022, 0600}, {true, 0777, 077, 0777},
        {true, 04755, 022, 0755}, {true, 06777, 0, 0777},  {true, 01644, 0, 0644},
        {false, 0, 022, 0644},    {false, 0, 027, 0640},
    };
    int i = 0;
    for (const ModeCase& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " umask " + std::to_string(c.umask));
        test::UmaskGuard um(c.umask);
        std::string name = "f" + std::to_string(i++);
        OutputFile out;
        ASSERT_TRUE(dest.CreateOutput(ResolveEntryName(name), false, out));
        OutputFile::Finish fin;
        fin.setTime = true;
        // i was already incremented when the name was built, so name f0 gets 1000000001 and each
        // case's time differs.
        fin.mtimeSeconds = 1000000000 + i;
        fin.mtimeNanoseconds = 500;
        fin.setMode = c.setMode;
        fin.mode = c.mode;
        ASSERT_TRUE(out.Commit(fin));
        struct stat st;
        ASSERT_EQ(::stat((scratch / ("dest/" + name)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000 + i);
        EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    }
}

TEST_F(PathGuardDisk, MakeDirsCreatesEachFolderAndStatSeesThem) {
    // The trailing backslash makes "c" a folder entry, so all three folders are made.
    ASSERT_TRUE(dest.MakeDirs(ResolveEntryName("a\\b\\c\\"), false));
    EXPECT_TRUE(fs::is_directory(scratch / "dest/a/b/c"));
    // Without a trailing separator the last part counts as a file, so only x and x/y are made.
    ASSERT_TRUE(dest.MakeDirs(ResolveEntryName("x/y/file"), false));
    EXPECT_TRUE(fs::is_directory(scratch / "dest/x/y"));
    EXPECT_FALSE(fs::exists(scratch / "dest/x/y/file"));
    FileInfo info;
    ASSERT_TRUE(dest.Stat(ResolveEntryName("a/b/c"), info));
    EXPECT_TRUE(info.IsDirectory());
    // As with GetFileInfo, a missing path is a successful lookup with Exists() false.
    ASSERT_TRUE(dest.Stat(ResolveEntryName("not/there/yet"), info));
    EXPECT_FALSE(info.Exists());
    // setting attributes on a folder entry works through the same walk
    ASSERT_TRUE(dest.SetAttributes(ResolveEntryName("a/b/"), {true, 1234567890, 0, true, 0750}));
    struct stat st;
    ASSERT_EQ(::stat((scratch / "dest/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
}

TEST_F(PathGuardDisk, AppendOnlyToARegularFileNeverThroughALink) {
    scratch.Write("dest/part", "first-");
    ASSERT_TRUE(Extract(dest, "other", "x"));
    OutputFile out;
    // Append keeps the existing bytes and adds the new ones after them on commit.
    ASSERT_TRUE(dest.OpenForAppend(ResolveEntryName("part"), out));
    ASSERT_TRUE(out.Stream().Write("second", 6));
    ASSERT_TRUE(out.Commit({}));
    EXPECT_EQ(ReadFileBytes(scratch / "dest/part"), "first-second");

    std::string victim = scratch.Write("outside/victim", "keep");
    fs::create_symlink(victim, scratch / "dest/link");
    // Unlike a new output, which replaces a link at the final name, append refuses one.
    EXPECT_EQ(dest.OpenForAppend(ResolveEntryName("link"), out).error, GuardError::LinkOnPath);
    ASSERT_EQ(::mkfifo((scratch / "dest/fifo").c_str(), 0600), 0);
    // a FIFO would block an ordinary open; here it is refused at once
    EXPECT_EQ(dest.OpenForAppend(ResolveEntryName("fifo"), out).error, GuardError::NotARegularFile);
    EXPECT_EQ(ReadFileBytes(victim), "keep");
}

struct LinkCase {
    std::string link;
    std::string target; // "@" is replaced by the destination's real path
    GuardError error;
    std::string written; // the link text on disk when accepted
};

TEST_F(PathGuardDisk, SymlinkEntriesOnlyWhenTheTargetStaysInside) {
    // The resolved destination path, which "@" stands for in the rows, so absolute targets inside
    // the destination can be tried.
    const std::string real = fs::canonical(scratch / "dest").string();
    // Targets are resolved from the link's folder, so "../../x" from "a" climbs out while "../x"
    // from "a" lands in the destination. Backslashes are written as slashes and targets are
    // written reduced, so "a/../b" becomes "b". An absolute target is accepted only under the
    // destination's real path, checked after reduction, so "@/../outside" is refused.
    const LinkCase cases[] = {
        {"l1", "../outside/victim", GuardError::LinkTargetOutside, ""},
        {"a/l2", "../../x", GuardError::LinkTargetOutside, ""},
        {"l3", "/etc/passwd", GuardError::LinkTargetOutside, ""},
        {"l4", "a/../../x", GuardError::LinkTargetOutside, ""},
        {"a/b/l5", "..\\..\\..\\x", GuardError::LinkTargetOutside, ""},
        {"l6", "@/../outside", GuardError::LinkTargetOutside, ""},
        {"l7", "", GuardError::EmptyName, ""},
        {"l8", std::string("x\0/../..", 8), GuardError::NulInName, ""},
        {"a/ok1", "../x", GuardError::None, "../x"},
        {"a/b/ok2", "..\\..\\x", GuardError::None, "../../x"},
        {"ok3", "sub/./file", GuardError::None, "sub/file"},
        {"ok4", "a/../b", GuardError::None, "b"},
        {"a/ok5", "..", GuardError::None, ".."},
        {"ok6", "@/sub", GuardError::None, "@/sub"},
    };
    for (LinkCase c : cases) {
        SCOPED_TRACE(c.link + " -> " + c.target);
        // The expected link text gets the same replacement as the target.
        for (std::string* s : {&c.target, &c.written})
            if (!s->empty() && (*s)[0] == '@') s->replace(0, 1, real);
        EntryPath e = ResolveEntryName(c.link);
        EXPECT_EQ(dest.CheckLinkTarget(e, c.target).error, c.error);
        // CheckLinkTarget and CreateSymlink must agree on every row; the last argument, false,
        // leaves any existing name alone.
        EXPECT_EQ(dest.CreateSymlink(e, c.target, true, false).error, c.error);
        fs::path p = scratch / ("dest/" + c.link);
        if (c.error == GuardError::None) {
            ASSERT_TRUE(fs::is_symlink(p));
            EXPECT_EQ(fs::read_symlink(p).string(), c.written);
        } else {
            // A refused link leaves nothing at its name.
            EXPECT_FALSE(fs::is_symlink(p));
        }
    }
    EXPECT_TRUE(Outside().empty());
}

TEST_F(PathGuardDisk, LinkThroughAnEarlierLinkCannotClimbOut) {
    // s1/s2/up -> ../.. names the destination itself, which is inside. A second link
    // "b -> s1/s2/up/../x" read by the kernel would climb from the destination to its
    // parent; it is written reduced, so it means s1/s2/x, which is what was checked.
    EntryPath up = ResolveEntryName("s1/s2/up");
    // "../.." from s1/s2 names the destination itself, so this link is accepted.
    ASSERT_TRUE(dest.CreateSymlink(up, "../..", true, false));
    EntryPath b = ResolveEntryName("b");
    ASSERT_TRUE(dest.CreateSymlink(b, "s1/s2/up/../x", true, false));
    // The text on disk is the reduced form, the path that was checked, not one the kernel would
    // walk through up.
    EXPECT_EQ(fs::read_symlink(scratch / "dest/b").string(), "s1/s2/x");
    // and a file entry cannot be written through the first link
    EXPECT_EQ(Extract(dest, "s1/s2/up/outside/x", "pwned").error, GuardError::LinkOnPath);
    EXPECT_TRUE(Outside().empty());
}

// A link already on disk was never checked (it may have been there before the run): a link
// entry whose target runs through it, or ends at it while it leads outside, is refused. A chain
// of links that all stay inside (lib.so -> lib.so.1 -> lib.so.1.2) is created.
TEST_F(PathGuardDisk, LinkEntryThroughALinkOnDiskIsRefused) {
    // A link made directly on disk, so the guard never checked it.
    fs::create_directory_symlink(scratch / "outside", scratch / "dest/out");
    fs::create_directory(scratch / "dest/real");
    scratch.Write("dest/lib.so.1.2", "code");
    // Made first so that lib.so can point at a link the guard itself created, which stays inside.
    ASSERT_TRUE(dest.CreateSymlink(ResolveEntryName("lib.so.1"), "lib.so.1.2", false, false));
    // Running through out or ending at it is refused. "real/missing/x" passes only a real folder
    // and a name that does not exist, neither a link, so it is accepted.
    const LinkCase cases[] = {
        {"l1", "out/x", GuardError::LinkThroughLink, ""},
        {"l2", "out", GuardError::LinkThroughLink, ""},
        {"real/l3", "../out/a/b", GuardError::LinkThroughLink, ""},
        {"l4", "@/out/x", GuardError::LinkThroughLink, ""},
        {"lib.so", "lib.so.1", GuardError::None, "lib.so.1"},
        {"l5", "real/missing/x", GuardError::None, "real/missing/x"},
    };
    const std::string real = fs::canonical(scratch / "dest").string();
    for (LinkCase c : cases) {
        SCOPED_TRACE(c.link + " -> " + c.target);
        if (c.target[0] == '@') c.target.replace(0, 1, real);
        EntryPath e = ResolveEntryName(c.link);
        EXPECT_EQ(dest.CheckLinkTarget(e, c.target).error, c.error);
        EXPECT_EQ(dest.CreateSymlink(e, c.target, false, false).error, c.error);
        // A link exists at the name exactly when the row expects acceptance.
        EXPECT_EQ(fs::is_symlink(scratch / ("dest/" + c.link)), c.error == GuardError::None);
    }
    // a chain that leaves at its second hop is refused at its first
    fs::create_symlink("../outside", scratch / "dest/hop");
    // Checked without creating: "hop" is a link on disk leading outside, so a target ending at it
    // is refused at once.
    EXPECT_EQ(dest.CheckLinkTarget(ResolveEntryName("l6"), "hop").error,
              GuardError::LinkThroughLink);
    EXPECT_TRUE(Outside().empty());
}

TEST_F(PathGuardDisk, SymlinkReplacesOnlyWhenAsked) {
    scratch.Write("dest/name", "file");
    EntryPath e = ResolveEntryName("name");
    // Without the replace flag, an existing file blocks the link and keeps its content.
    EXPECT_EQ(dest.CreateSymlink(e, "other", false, false).error, GuardError::Exists);
    EXPECT_EQ(ReadFileBytes(scratch / "dest/name"), "file");
    // With the flag, the file is replaced by the link.
    ASSERT_TRUE(dest.CreateSymlink(e, "other", false, true));
    EXPECT_EQ(fs::read_symlink(scratch / "dest/name").string(), "other");
    fs::create_directory(scratch / "dest/dir");
    // A folder is never replaced by a link, even with the flag set.
    EXPECT_EQ(dest.CreateSymlink(ResolveEntryName("dir"), "x", false, true).error,
              GuardError::IsADirectory);
    EXPECT_EQ(ListNames(scratch / "dest"), (std::vector<std::string>{"dir", "name"}));
}

TEST_F(PathGuardDisk, TypedPathIsUsedAsTyped) {
    // a folder link in a path the user typed is followed; a link at the name is replaced
    fs::create_directory(scratch / "real");
    fs::create_directory_symlink(scratch / "real", scratch / "via");
    std::string victim = scratch.Write("outside/victim", "keep");
    fs::create_symlink(victim, scratch / "real/f");
    OutputFile out;
    // CreateOutputAt takes a whole path rather than an entry, so the folder link "via" in it is
    // followed.
    ASSERT_TRUE(CreateOutputAt(scratch / "via/f", false, out));
    EXPECT_TRUE(out.ReplacesExisting());
    ASSERT_TRUE(out.Stream().Write("typed", 5));
    ASSERT_TRUE(out.Commit({}));
    // The link at real/f was replaced, and the bytes went to real/f rather than through it to the
    // victim.
    EXPECT_EQ(ReadFileBytes(scratch / "real/f"), "typed");
    EXPECT_EQ(ReadFileBytes(victim), "keep");
    // The second argument makes the missing folders new and dirs.
    ASSERT_TRUE(CreateOutputAt(scratch / "new/dirs/g", true, out));
    ASSERT_TRUE(out.Commit({}));
    EXPECT_TRUE(fs::is_regular_file(scratch / "new/dirs/g"));
    // A path ending in a separator has no file name.
    EXPECT_EQ(CreateOutputAt(scratch / "real/", false, out).error, GuardError::EmptyName);
    EXPECT_EQ(CreateOutputAt(scratch / "real", false, out).error, GuardError::IsADirectory);
}

TEST_F(PathGuardDisk, DestinationIsMadeWhenAsked) {
    Destination d;
    // With the second argument false, a missing destination folder fails as a system error.
    EXPECT_EQ(d.Open(scratch / "made/on/demand", false).error, GuardError::System);
    ASSERT_TRUE(d.Open(scratch / "made/on/demand/", true));
    // The trailing separator given to Open is not part of the stored path.
    EXPECT_EQ(d.Path(), scratch / "made/on/demand");
    // DiskPath places an entry's components under the destination path, and the leading backslash
    // is stripped as a root.
    EXPECT_EQ(d.DiskPath(ResolveEntryName("\\x\\y")), scratch / "made/on/demand/x/y");
    ASSERT_TRUE(Extract(d, "x/y", "z"));
    EXPECT_EQ(ReadFileBytes(scratch / "made/on/demand/x/y"), "z");
}

} // namespace
} // namespace orvex::platform
