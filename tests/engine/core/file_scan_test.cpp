/*
 * Drives TtslFileScan over real folder trees made in a ScratchDir and checks what it collects into
 * its TFilesList. Each test configures one scanner through setters and public fields, swaps
 * callbacks such as OnError, OnScanFile and UpdateFilesList for lambdas that record what they
 * receive, calls Scan, and compares the results. Collected turns the list into root-relative paths
 * like "sub/d.txt". Tests that call Scan again on the same object show that counts and the
 * cancelled state start over. The last tests cover TFilesList lookup and the all-drives mode with
 * a substituted DiskManager.
 */
#include "engine/core/file_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileinfo.h"
#include "support/scratch_dir.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using Names = std::set<std::string>;

// A small tree with text and other files, names that differ only in case, a sub-folder two
// levels deep and a hidden folder.
void MakeTree(const ScratchDir& s) {
    s.Write("a.txt", "aaaa");
    s.Write("b.TXT", "bb");
    s.Write("c.doc", "cccccc");
    s.Write("Makefile", "all:");
    s.Write("README", "upper");
    s.Write("readme", "lower");
    // A hidden file in the root: the mask rows collect it even with IncludeHiddenDirs off.
    s.Write(".dotfile.txt", "hidden file");
    s.Write("sub/d.txt", "d");
    s.Write("sub/e.doc", "ee");
    s.Write("sub/deeper/f.txt", "fff");
    s.Write(".hidden/g.txt", "g");
}

// The files collected, relative to root.
Names Collected(const TtslFileScan& scan, const std::string& root) {
    Names n;
    for (const TFileObject& f : scan.Files.Items()) {
        // rfind(root, 0) == 0 is a prefix test, so every collected FullPath must lie under root.
        // FullPath is the folder with its trailing slash and FileName the bare name: for sub/d.txt
        // the part after root is "sub/", and appending "d.txt" gives the key.
        EXPECT_EQ(f.FullPath.rfind(root, 0), 0u) << f.FullPath;
        n.insert(f.FullPath.substr(root.size()) + f.FileName);
    }
    return n;
}

// Records each OnError call as a (name, code) pair and drops the message. Handler captures this,
// so the Errors object must outlive the scan that reports into it.
struct Errors {
    std::vector<std::pair<std::string, int>> list;
    TOnScanError Handler() {
        return [this](TtslFileScan&, const std::string& name, const std::string&, int code) {
            list.emplace_back(name, code);
        };
    }
};

TEST(FileScan, MasksRecursionAndHiddenFolders) {
    ScratchDir s;
    MakeTree(s);
    const std::string root = s.Path() + "/";
    // Each row gives a mask, the recursion and hidden-folder switches, and the exact relative
    // paths expected. Masks may be separated by commas or by runs of spaces, and "?" stands for
    // one character, so "?.txt" takes a.txt, d.txt and f.txt but not .dotfile.txt. .hidden/g.txt
    // appears only in the row with hidden folders on.
    const struct {
        const char* mask;
        bool recurse, hidden;
        Names expected;
    } cases[] = {
        {"*.txt", true, false, {"a.txt", ".dotfile.txt", "sub/d.txt", "sub/deeper/f.txt"}},
        {"*.txt", false, false, {"a.txt", ".dotfile.txt"}},
        {"*.txt",
         true,
         true,
         {"a.txt", ".dotfile.txt", "sub/d.txt", "sub/deeper/f.txt", ".hidden/g.txt"}},
        // Names are case-sensitive: the mask decides between b.TXT and a.txt, README and readme.
        {"*.TXT", true, false, {"b.TXT"}},
        {"README", true, false, {"README"}},
        // "*.*" also takes names without an extension.
        {"*.*",
         false,
         false,
         {"a.txt", "b.TXT", "c.doc", "Makefile", "README", "readme", ".dotfile.txt"}},
        {"*.txt,*.doc", false, false, {"a.txt", ".dotfile.txt", "c.doc"}},
        {"*.doc  ?.txt",
         true,
         false,
         {"c.doc", "sub/e.doc", "a.txt", "sub/d.txt", "sub/deeper/f.txt"}},
        {"nothing*", true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.mask << " recurse " << c.recurse << " hidden " << c.hidden);
        TtslFileScan scan;
        scan.SetRootDir(s.Path());
        scan.SetFileMask(c.mask);
        scan.RecurseDirs = c.recurse;
        scan.IncludeHiddenDirs = c.hidden;
        scan.Scan();
        EXPECT_EQ(Collected(scan, root), c.expected);
        EXPECT_EQ(scan.FilesCount, static_cast<int>(c.expected.size()));
    }
}

TEST(FileScan, SpecsOfOneFolderScanItOnceWithTheWidestMask) {
    ScratchDir s;
    MakeTree(s);
    const std::string root = s.Path() + "/";
    TtslFileScan scan;
    scan.RecurseDirs = false;
    std::vector<std::string> rootChanges, recursed;
    // OnRootDirChange fires once per folder pass and receives the folder with its trailing slash.
    scan.OnRootDirChange = [&](TtslFileScan&, const std::string& d) { rootChanges.push_back(d); };
    scan.OnRecurseDir = [&](TtslFileScan&, const std::string& d) { recursed.push_back(d); };
    // The five entries name only two folders. Three point at the root, one reaches sub through a
    // doubled slash that is folded away, and the empty entry adds no folder. The scanner groups
    // the entries by folder and scans each folder once.
    scan.SetFileSpec({root + "*.txt", "", root + "*.*", s.Path() + "//sub/*.doc", root + "READ*"});
    scan.Scan();
    // Scan empties the spec list as it works through it.
    EXPECT_TRUE(scan.FileSpec().empty());
    // The root folder once, with "*" (which covers "*.txt" and "READ*"); then sub.
    EXPECT_EQ(rootChanges, (std::vector<std::string>{root, root + "sub/"}));
    EXPECT_EQ(Collected(scan, root), (Names{"a.txt", "b.TXT", "c.doc", "Makefile", "README",
                                            "readme", ".dotfile.txt", "sub/e.doc"}));
    EXPECT_EQ(scan.RootDir(), root + "sub/");
    EXPECT_TRUE(recursed.empty()); // only reported when descending
}

TEST(FileScan, FoldersAreComparedCaseSensitively) {
    ScratchDir s;
    MakeTree(s);
    const std::string root = s.Path() + "/";
    TtslFileScan scan;
    Errors errors;
    scan.OnError = errors.Handler();
    scan.RecurseDirs = false;
    // "SUB" is another folder than "sub", and it does not exist.
    scan.SetFileSpec({root + "sub/*.txt", root + "SUB/*.doc"});
    scan.Scan();
    EXPECT_EQ(Collected(scan, root), (Names{"sub/d.txt"}));
    // Only the missing folder is reported, with its trailing slash, and sub is still scanned.
    ASSERT_EQ(errors.list.size(), 1u);
    EXPECT_EQ(errors.list[0].first, root + "SUB/");
    // The same code comes for an unreadable folder and for a folder past the path limit.
    EXPECT_EQ(errors.list[0].second, 25170);
}

TEST(FileScan, SpecsWithoutAFolderUseRootDir) {
    ScratchDir s;
    MakeTree(s);
    TtslFileScan scan;
    scan.SetRootDir(s.Path() + "/sub");
    EXPECT_EQ(scan.RootDir(), s.Path() + "/sub/");
    // A spec with no folder part is read relative to RootDir, which SetRootDir stored with a
    // trailing slash.
    scan.SetFileSpec({"*.doc"});
    scan.Scan();
    EXPECT_EQ(Collected(scan, s.Path() + "/"), (Names{"sub/e.doc"}));
}

TEST(FileScan, FileSpecAndFileMaskReplaceEachOther) {
    TtslFileScan scan;
    // Only one way of choosing files is held at a time: a spec list clears the mask, and a mask
    // clears the spec list.
    scan.SetFileSpec({"/x/*.txt"});
    EXPECT_TRUE(scan.FileMask().empty());
    scan.SetFileMask("*.doc");
    EXPECT_TRUE(scan.FileSpec().empty());
    EXPECT_EQ(scan.FileMask(), "*.doc");
}

TEST(FileScan, MaskScanOfAMissingRootFindsNothing) {
    ScratchDir s;
    TtslFileScan scan;
    Errors errors;
    scan.OnError = errors.Handler();
    scan.SetRootDir(s.Path() + "/missing");
    scan.Scan();
    EXPECT_EQ(scan.FilesCount, 0);
    // A mask scan whose root does not exist reports nothing. A spec that names a missing folder is
    // reported, as FoldersAreComparedCaseSensitively shows.
    EXPECT_TRUE(errors.list.empty());
}

TEST(FileScan, LinksAreLeftOutByDefaultAndNeverEntered) {
    ScratchDir s;
    s.Write("real/file.txt", "real");
    s.Write("other/inside.txt", "inside");
    ASSERT_EQ(::symlink((s.Path() + "/real/file.txt").c_str(), (s / "link.txt").c_str()), 0);
    ASSERT_EQ(::symlink((s.Path() + "/other").c_str(), (s / "linkdir").c_str()), 0);
    const std::string root = s.Path() + "/";

    TtslFileScan byDefault;
    byDefault.SetRootDir(s.Path());
    byDefault.SetFileMask("*");
    byDefault.Scan();
    EXPECT_EQ(Collected(byDefault, root), (Names{"real/file.txt", "other/inside.txt"}));

    // Filters that let links in take them as links: the folder link is an entry of its own,
    // and what it points at is not scanned through it.
    TtslFileScan withLinks;
    withLinks.SetRootDir(s.Path());
    withLinks.SetFileMask("*");
    // This admits link entries, and the exclusion set is emptied so that nothing in it can reject
    // them.
    withLinks.Attributes.Add(fsReparsePoints);
    withLinks.AttributesEx.Clear();
    withLinks.Scan();
    EXPECT_EQ(Collected(withLinks, root),
              (Names{"real/file.txt", "other/inside.txt", "link.txt", "linkdir"}));
    // Exactly the entries named link* carry bit 0x400, the bit AttributeTests pairs with
    // fsReparsePoints. linkdir is one entry with nothing listed under it.
    for (const TFileObject& f : withLinks.Files.Items())
        EXPECT_EQ((f.FileAttr & 0x400) != 0, f.FileName.rfind("link", 0) == 0) << f.FileName;
}

// The folder the caller names is entered even through a link; links met below it are not.
TEST(FileScan, TheNamedRootMayBeALink) {
    ScratchDir s;
    s.Write("target/x.txt", "x");
    ASSERT_EQ(::symlink((s.Path() + "/target").c_str(), (s / "root").c_str()), 0);
    TtslFileScan scan;
    scan.SetFileSpec({s.Path() + "/root/*.txt"});
    scan.Scan();
    // FullPath keeps the link's name as it was given, not the target's, which Collected checks
    // through its prefix test.
    EXPECT_EQ(Collected(scan, s.Path() + "/root/"), (Names{"x.txt"}));
}

TEST(FileScan, FifoIsReportedAndNeverOpened) {
    ScratchDir s;
    s.Write("plain.txt", "p");
    ASSERT_EQ(::mkfifo((s / "pipe.txt").c_str(), 0600), 0);
    // This second FIFO is not selected by the mask, and it must not be reported.
    ASSERT_EQ(::mkfifo((s / "pipe.other").c_str(), 0600), 0);
    TtslFileScan scan;
    Errors errors;
    scan.OnError = errors.Handler();
    scan.SetRootDir(s.Path());
    scan.SetFileMask("*.txt");
    // Opening a FIFO for reading with no writer would block this test for good.
    scan.Scan();
    EXPECT_EQ(Collected(scan, s.Path() + "/"), (Names{"plain.txt"}));
    // Only the one the mask selects is reported.
    ASSERT_EQ(errors.list.size(), 1u);
    EXPECT_EQ(errors.list[0].first, s.Path() + "/pipe.txt");
    EXPECT_EQ(errors.list[0].second, 25113);
}

TEST(FileScan, UnreadableFolderIsReportedAndSkipped) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    ScratchDir s;
    s.Write("open/a.txt", "a");
    s.Write("closed/b.txt", "b");
    ASSERT_EQ(::chmod((s / "closed").c_str(), 0), 0);
    TtslFileScan scan;
    Errors errors;
    scan.OnError = errors.Handler();
    scan.SetRootDir(s.Path());
    scan.Scan();
    EXPECT_EQ(Collected(scan, s.Path() + "/"), (Names{"open/a.txt"}));
    ASSERT_EQ(errors.list.size(), 1u);
    // The closed folder is reported with its trailing slash and skipped, and the scan goes on to
    // find open/a.txt.
    EXPECT_EQ(errors.list[0].first, s.Path() + "/closed/");
    EXPECT_EQ(errors.list[0].second, 25170);
}

// Below a path of more than PATH_MAX bytes no folder can be opened by name, whoever runs the
// scan: the deepest folder is reported, and everything else is still found.
TEST(FileScan, FolderBeyondThePathLimitIsReportedAndSkipped) {
    ScratchDir s;
    s.Write("top.txt", "t");
    const std::string component(200, 'd');
    // The chain is built with mkdirat and openat relative to the parent's descriptor, since a path
    // this long cannot be passed by name. Each step adds 201 bytes. With a 20-byte scratch path
    // the string starts at 21 bytes and passes 4200 after 21 folders (21 + 21 × 201 = 4242).
    int fd = ::open(s.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::vector<int> fds{fd};
    std::string deepest = s.Path() + "/";
    while (deepest.size() < 4200) {
        ASSERT_EQ(::mkdirat(fds.back(), component.c_str(), 0700), 0);
        const int next = ::openat(fds.back(), component.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(next, 0);
        fds.push_back(next);
        deepest += component + "/";
    }
    TtslFileScan scan;
    Errors errors;
    scan.OnError = errors.Handler();
    scan.SetRootDir(s.Path());
    scan.Scan();
    EXPECT_EQ(Collected(scan, s.Path() + "/"), (Names{"top.txt"}));
    ASSERT_EQ(errors.list.size(), 1u);
    EXPECT_GT(errors.list[0].first.size(), 4096u);
    EXPECT_EQ(errors.list[0].second, 25170);
    // Take the chain down from the bottom; removal by path would fail the same way.
    for (std::size_t i = fds.size() - 1; i > 0; --i) {
        ::close(fds[i]);
        // Each folder's own descriptor is closed before the folder is removed through its parent's
        // descriptor. Going deepest first means every folder is empty when it is removed.
        EXPECT_EQ(::unlinkat(fds[i - 1], component.c_str(), AT_REMOVEDIR), 0);
    }
    ::close(fds[0]);
}

TEST(FileScan, AttributeTests) {
    const struct {
        DWord attr;
        TtslFileAttributes set;
        bool include, exclude;
    } cases[] = {
        // Not content-indexed passes the include test whatever the set, but not the exclude.
        {0x2000, {}, true, false},
        // A normal file (0x80, or no bits) passes through fsZeroAttr.
        {0x80, {fsZeroAttr}, true, true},
        {0x00, {fsZeroAttr}, true, true},
        {0x81, {fsZeroAttr}, false, false},
        {0x20, {fsArchive}, true, true},
        {0x21, {fsReadOnly}, true, true},
        {0x22, {fsHidden}, true, true},
        {0x24, {fsSysFile}, true, true},
        {0x10, {fsDirectory}, true, true},
        {0x400, {fsReparsePoints}, true, true},
        {0x820, {fsCompressed}, true, true},
        {0x4000, {fsEncrypted}, true, true},
        {0x400, {fsZeroAttr, fsReadOnly, fsArchive, fsCompressed, fsEncrypted}, false, false},
        // The volume-label attribute is never tested.
        {0x08, {fsVolumeID}, false, false},
    };
    // The third argument picks the include test (true) or the exclude test (false), and one set
    // can answer the two differently, as the 0x2000 row shows. The 0x400 row fails both tests with
    // a five-flag set that lacks fsReparsePoints.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.attr << " set " << c.set.Bits());
        EXPECT_EQ(TtslFileScan::AttributesPass(c.attr, c.set, true), c.include);
        EXPECT_EQ(TtslFileScan::AttributesPass(c.attr, c.set, false), c.exclude);
    }
}

TEST(FileScan, AttributeText) {
    EXPECT_EQ(TtslFileScan::GetFileAttrStr(0), "");
    EXPECT_EQ(TtslFileScan::GetFileAttrStr(0x20), "A");
    // Letters come out in the order A, D, H, R, S whatever their bit order. 0x37 is 0x20 | 0x10 |
    // 0x04 | 0x02 | 0x01, the bits AttributeTests pairs with fsArchive, fsDirectory, fsSysFile,
    // fsHidden and fsReadOnly.
    EXPECT_EQ(TtslFileScan::GetFileAttrStr(0x37), "ADHRS");
    EXPECT_EQ(TtslFileScan::GetFileAttrStr(0x80 | 0x01), "R");
}

// Read-only files pass the default filter through fsReadOnly; without it (and without the
// archive bit that regular files carry) they are left out.
TEST(FileScan, AttributeFiltersApplyToFiles) {
    ScratchDir s;
    s.Write("rw.txt", "rw");
    s.Write("ro.txt", "ro");
    ASSERT_EQ(::chmod((s / "ro.txt").c_str(), 0444), 0);
    const std::string root = s.Path() + "/";
    // In the last row fsZeroAttr alone keeps neither file. Both files carry the archive bit, and
    // fsZeroAttr passes only files with no other bit set, as the 0x81 row of AttributeTests shows.
    const struct {
        TtslFileAttributes attributes, excluded;
        Names expected;
    } cases[] = {
        {{fsZeroAttr, fsReadOnly, fsArchive}, {fsReparsePoints}, {"rw.txt", "ro.txt"}},
        {{fsReadOnly}, {}, {"ro.txt"}},
        {{fsArchive}, {fsReadOnly}, {"rw.txt"}},
        {{fsZeroAttr}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes.Bits());
        TtslFileScan scan;
        scan.SetRootDir(s.Path());
        scan.Attributes = c.attributes;
        scan.AttributesEx = c.excluded;
        scan.Scan();
        EXPECT_EQ(Collected(scan, root), c.expected);
    }
}

TEST(FileScan, CountsEventsAndTheCallback) {
    ScratchDir s;
    s.Write("one.bin", std::string(100, 'x'));
    s.Write("two.bin", std::string(20, 'x'));
    s.Write("three.bin", std::string(3, 'x'));
    // The mask leaves out this folder's only file, so only the StoreEmptySubDirs pass below lists
    // the folder.
    s.Write("empty/.keep", "");
    const std::string root = s.Path() + "/";

    TtslFileScan scan;
    scan.SetRootDir(s.Path());
    scan.SetFileMask("*.bin");
    std::vector<std::pair<std::string, Int64>> scanned;
    std::vector<std::pair<int, Int64>> finished;
    // OnScanFile gets the file's full path, a running count starting at 1, and a running total
    // size. The total is 100 after one.bin and then 103 after three.bin, because two.bin is
    // refused and adds nothing.
    scan.OnScanFile = [&](TtslFileScan&, const std::string& name, int count, Int64 size) {
        EXPECT_EQ(count, static_cast<int>(scanned.size()) + 1);
        scanned.emplace_back(name, size);
    };
    scan.OnFinished = [&](TtslFileScan&, int count, Int64 size) {
        finished.emplace_back(count, size);
    };
    // The callback may refuse a file: it is then not counted.
    const auto keep = scan.UpdateFilesList;
    scan.UpdateFilesList = [&](TtslFileScan& self, const std::string& dir, const TFindData& d) {
        return d.Name != "two.bin" && keep(self, dir, d);
    };
    scan.Scan();
    EXPECT_EQ(Collected(scan, root), (Names{"one.bin", "three.bin"}));
    EXPECT_EQ(scanned, (std::vector<std::pair<std::string, Int64>>{{root + "one.bin", 100},
                                                                   {root + "three.bin", 103}}));
    EXPECT_EQ(finished, (std::vector<std::pair<int, Int64>>{{2, 103}}));

    // Without UpdateList files are counted only.
    scanned.clear();
    scan.UpdateList = false;
    scan.Scan();
    // With UpdateList off all three files are counted, 100 + 20 + 3 = 123 bytes. So the refusing
    // UpdateFilesList is not consulted, and OnScanFile does not fire.
    EXPECT_EQ(scan.FilesCount, 3);
    EXPECT_EQ(scan.FilesSize, 123);
    EXPECT_EQ(scan.Files.Count(), 0);
    EXPECT_TRUE(scanned.empty());

    // StoreEmptySubDirs passes folders too.
    scan.UpdateList = true;
    scan.StoreEmptySubDirs = true;
    scan.UpdateFilesList = keep;
    scan.Scan();
    int index = -1;
    // The folder is stored under its full path with no trailing slash and with bit 0x10, the bit
    // AttributeTests pairs with fsDirectory. It does not add to FilesCount.
    ASSERT_TRUE(scan.Files.Find(root + "empty", index));
    EXPECT_EQ(scan.Files[index].FileAttr & 0x10, 0x10u);
    EXPECT_EQ(scan.FilesCount, 3);
}

TEST(FileScan, StopEndsTheScanAtTheNextEntry) {
    ScratchDir s;
    for (char c = 'a'; c <= 'j'; ++c)
        s.Write(std::string(1, c) + ".txt", "x");
    TtslFileScan scan;
    scan.SetRootDir(s.Path());
    scan.OnScanFile = [](TtslFileScan& self, const std::string&, int count, Int64) {
        // Calling Stop while the third file is reported ends the scan before the fourth entry.
        if (count == 3) self.Stop();
    };
    int messages = 0;
    scan.ProcessMessages = [&] { ++messages; };
    scan.Scan();
    EXPECT_TRUE(scan.Cancelled());
    EXPECT_EQ(scan.FilesCount, 3);
    // ProcessMessages ran as many times as files were counted before the stop.
    EXPECT_EQ(messages, 3);
    // A new scan starts uncancelled.
    scan.OnScanFile = nullptr;
    scan.Scan();
    EXPECT_EQ(scan.FilesCount, 10);
}

TEST(FileScan, SortOrders) {
    ScratchDir s;
    // name, size, modification time (days apart), folder
    const struct {
        const char* rel;
        std::size_t size;
        int day;
    } files[] = {{"b.zip", 30, 3}, {"A.txt", 10, 1}, {"a.doc", 40, 2}, {"sub/B.bin", 20, 4}};
    for (const auto& f : files) {
        const std::string p = s.Write(f.rel, std::string(f.size, 'x'));
        ASSERT_TRUE(platform::SetFileTime(p, 1600000000 + f.day * 86400));
    }
    auto order = [&](TtslSortOptions option, bool caseSensitive) {
        TtslFileScan scan;
        scan.SetRootDir(s.Path());
        scan.Files.CaseSensitive = caseSensitive;
        scan.SetSorted(option);
        scan.Scan();
        std::vector<std::string> names;
        for (const TFileObject& f : scan.Files.Items())
            names.push_back(f.FileName);
        return names;
    };
    using V = std::vector<std::string>;
    // Case-sensitive name order compares bytes, so capitals come first. B.bin from sub sorts among
    // the root files because only the name counts.
    EXPECT_EQ(order(soByName, true), (V{"A.txt", "B.bin", "a.doc", "b.zip"}));
    EXPECT_EQ(order(soByName, false), (V{"a.doc", "A.txt", "B.bin", "b.zip"}));
    EXPECT_EQ(order(soByType, true), (V{"B.bin", "a.doc", "A.txt", "b.zip"}));
    EXPECT_EQ(order(soBySize, true), (V{"A.txt", "B.bin", "b.zip", "a.doc"}));
    EXPECT_EQ(order(soByTime, true), (V{"A.txt", "a.doc", "b.zip", "B.bin"}));
    // soByPath compares the folder, and root + "sub/" sorts after root because root is its prefix.
    EXPECT_EQ(order(soByPath, true).back(), "B.bin");

    // Setting the order afterwards re-sorts and reports the list again.
    TtslFileScan scan;
    scan.SetRootDir(s.Path());
    int finished = 0;
    scan.OnFinished = [&](TtslFileScan&, int, Int64) { ++finished; };
    scan.Scan();
    scan.SetSorted(soBySize);
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(scan.Files[0].FileName, "A.txt");
    EXPECT_EQ(scan.Files[3].FileName, "a.doc");
    EXPECT_EQ(scan.Files[0].FileSize(), 10);
}

TEST(FilesList, FindAndDelete) {
    TFilesList list;
    list.Add({"Readme", "/d/", 1, 0, 0x20, 0});
    list.Add({"readme", "/d/", 2, 0, 0x20, 0});
    int index = -1;
    // Find takes the folder and name joined, "/d/" + "readme", and gives the index of the match.
    // With the default case-sensitive comparison "readme" is entry 1, and "README" matches
    // nothing.
    ASSERT_TRUE(list.Find("/d/readme", index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.Find("/d/README", index));
    list.CaseSensitive = false;
    ASSERT_TRUE(list.Find("/d/README", index));
    // Without case sensitivity "README" matches, and the first entry, index 0, is the one
    // returned.
    EXPECT_EQ(index, 0);
    list.DeleteItem(0);
    list.DeleteItem(5);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0].FileName, "readme");
}

// Over all drives: only mounts of the drive kinds are scanned, kernel file systems never, and
// a mount listed twice once.
class KindsByPath : public platform::DiskManager {
public:
    std::map<std::string, platform::DriveKind> kinds;
    // Answers only for the paths in kinds, with a blank DriveInfo that carries just the kind. Any
    // other path gets false.
    bool GetDriveInfo(const std::string& path, platform::DriveInfo& info) override {
        const auto it = kinds.find(path);
        if (it == kinds.end()) return false;
        info = {};
        info.Kind = it->second;
        return true;
    }
};

TEST(FileScan, OverAllDrivesVisitsTheDriveKindsOnly) {
    ScratchDir s;
    s.Write("fixed/f.txt", "f");
    s.Write("ram/r.txt", "r");
    s.Write("usb/u.txt", "u");
    s.Write("proc/p.txt", "p");
    auto disks = std::make_shared<KindsByPath>();
    // proc is declared a fixed drive, yet its mount type "proc" keeps it out. The usb mount is
    // Removable and is skipped too, while the Ram mount is scanned.
    disks->kinds = {{s / "fixed", platform::DriveKind::Fixed},
                    {s / "ram", platform::DriveKind::Ram},
                    {s / "usb", platform::DriveKind::Removable},
                    {s / "proc", platform::DriveKind::Fixed}};
    TtslFileScan scan(disks);
    scan.ScanOptions = soScanDrvs;
    // ListMounts replaces the system mount table with this list, in which fixed appears twice.
    scan.ListMounts = [&] {
        return std::vector<platform::MountPoint>{{s / "fixed", "ext4"},
                                                 {s / "ram", "tmpfs"},
                                                 {s / "usb", "vfat"},
                                                 {s / "proc", "proc"},
                                                 {s / "fixed", "ext4"}};
    };
    scan.SetRootDir("/nowhere");
    scan.SetFileMask("*.txt");
    scan.Scan();
    EXPECT_EQ(Collected(scan, s.Path() + "/"), (Names{"fixed/f.txt", "ram/r.txt"}));
}

} // namespace
} // namespace orvex
