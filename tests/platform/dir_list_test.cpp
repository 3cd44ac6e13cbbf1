/*
 * Checks the directory listing, mount-table and working-folder helpers against files made in a
 * scratch folder. ListDirectory must return each entry with its kind and size, without following a
 * symlink entry or opening a FIFO. When the folder itself is a link, a missing name or a file, it
 * must fail with errno set, unless following a link at the folder is asked for. ListMounts is read
 * from a table with escaped blanks and from a missing file, and CurrentDirectory is compared with
 * the resolved path after chdir.
 */
#include "platform/dir_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mounts.h"
#include "support/scratch_dir.h"

namespace orvex::platform {
namespace {

using test::ScratchDir;

// Entries are checked by position, so the name order asserted first is what makes entries[1] mean
// b.txt and entries[4] mean link.
TEST(ListDirectory, DescribesEntriesWithoutFollowingOrOpeningThem) {
    ScratchDir s;
    s.Write("b.txt", "bb");
    s.Write("A.txt", "a");
    s.Write("dir/inner", "i");
    // The link points at a folder, yet the listing must report it as a symlink, so entries are
    // described without following them.
    ASSERT_EQ(::symlink((s / "dir").c_str(), (s / "link").c_str()), 0);
    // Opening a FIFO for reading without a writer would block.
    ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0);

    std::vector<DirEntry> entries;
    ASSERT_TRUE(ListDirectory(s.Path(), entries));
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.txt", "dir", "fifo", "link"}));
    EXPECT_TRUE(entries[1].info.IsRegular());
    // Two is the length of "bb", the content written for b.txt.
    EXPECT_EQ(entries[1].info.size, 2);
    EXPECT_TRUE(entries[2].info.IsDirectory());
    EXPECT_EQ(entries[3].info.kind, FileKind::Fifo);
    EXPECT_TRUE(entries[4].info.IsSymlink());
}

TEST(ListDirectory, ALinkAtTheFolderIsFollowedOnlyWhenAsked) {
    ScratchDir s;
    s.Write("dir/inner", "i");
    ASSERT_EQ(::symlink((s / "dir").c_str(), (s / "link").c_str()), 0);
    std::vector<DirEntry> entries;
    // Cleared so that the check below sees only what the failed call set.
    errno = 0;
    EXPECT_FALSE(ListDirectory(s / "link", entries));
    // Either code is accepted: the refusal to follow the link at the folder may surface as ELOOP
    // or as ENOTDIR.
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
    // The third argument asks to follow a link at the folder, so this lists dir, which holds only
    // inner.
    ASSERT_TRUE(ListDirectory(s / "link", entries, true));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "inner");

    EXPECT_FALSE(ListDirectory(s / "missing", entries));
    EXPECT_EQ(errno, ENOENT);
    // Even with following allowed, a regular file is refused as not a folder.
    EXPECT_FALSE(ListDirectory(s / "dir/inner", entries, true));
    EXPECT_EQ(errno, ENOTDIR);
}

TEST(Mounts, ReadsATableWithEscapedBlanks) {
    ScratchDir s;
    // The third line writes its mount path with \040 for a blank, the escape that ListMounts must
    // turn back into a space.
    const std::string table = s.Write("mounts", "/dev/sda1 / ext4 rw,relatime 0 0\n"
                                                "proc /proc proc rw 0 0\n"
                                                "/dev/sdb1 /media/my\\040disk vfat rw 0 0\n"
                                                "tmpfs /run tmpfs rw 0 0\n");
    const std::vector<MountPoint> m = ListMounts(table);
    // All four lines are kept, proc included; telling pseudo file systems apart is left to
    // IsPseudoFileSystem.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].path, "/");
    EXPECT_EQ(m[0].fsType, "ext4");
    EXPECT_EQ(m[2].path, "/media/my disk");
    EXPECT_EQ(m[2].fsType, "vfat");
    // An unreadable table gives an empty list rather than an error.
    EXPECT_TRUE(ListMounts(s / "missing").empty());

    EXPECT_TRUE(IsPseudoFileSystem("proc"));
    EXPECT_TRUE(IsPseudoFileSystem("cgroup2"));
    EXPECT_FALSE(IsPseudoFileSystem("ext4"));
    // tmpfs holds real files, so unlike proc and cgroup2 it is not counted as a pseudo file
    // system.
    EXPECT_FALSE(IsPseudoFileSystem("tmpfs"));
}

TEST(CurrentDirectory, IsTheWorkingFolder) {
    ScratchDir s;
    // Saved so the process's folder is restored at the end and later tests are not run from a
    // removed scratch folder.
    const std::string before = CurrentDirectory();
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(::chdir(s.Path().c_str()), 0);
    char real[4096];
    // CurrentDirectory is expected to equal the path with every link resolved, so the scratch path
    // is passed through realpath before comparing.
    ASSERT_NE(::realpath(s.Path().c_str(), real), nullptr);
    EXPECT_EQ(CurrentDirectory(), real);
    ASSERT_EQ(::chdir(before.c_str()), 0);
}

} // namespace
} // namespace orvex::platform
