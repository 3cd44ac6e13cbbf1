/*
 * Tests FileInfo and the file-attribute helpers on entries made in a scratch folder. GetFileInfo
 * by path, GetFileInfoAt by folder descriptor and GetFileInfoFd by open descriptor must agree on
 * the kind, on the attribute mask built from mode and name, and on which file they describe. A
 * missing path is a successful lookup that reports no file. The setters for time and permissions
 * must not act through a link and must drop set-id and sticky bits. DefaultFileMode must follow
 * the process umask.
 */
#include "platform/fileinfo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scratch_dir.h"

namespace orvex::platform {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// One row: the entry's name, the attribute mask Attributes() must return and the kind it must
// report.
struct AttrCase {
    std::string name;
    std::uint32_t expected;
    FileKind kind;
};

TEST(FileInfo, AttributesFromStat) {
    // Each mode is set after writing so that the result does not depend on the umask in force.
    ScratchDir s;
    ::chmod(s.Write("plain", "x").c_str(), 0644);
    ::chmod(s.Write("readonly", "x").c_str(), 0444);
    // read-only means the owner cannot write, whatever group and others may do
    ::chmod(s.Write("owner-cannot-write", "x").c_str(), 0466);
    ::chmod(s.Write(".hidden", "x").c_str(), 0644);
    fs::create_directory(s / "dir");
    fs::create_directory(s / ".hiddendir");
    fs::create_symlink("plain", s / "link");
    // A link whose target is missing must still be described, as a symlink.
    fs::create_symlink("missing", s / "dangling");
    ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0644), 0);
    // Regular files carry the archive bit and folders do not. Links and FIFOs get only their own
    // bit. Read-only comes from the owner's write bit and hidden from a leading dot, so ".hidden"
    // gives archive|hidden.
    const AttrCase cases[] = {
        {"plain", kAttrArchive, FileKind::Regular},
        {"readonly", kAttrArchive | kAttrReadOnly, FileKind::Regular},
        {"owner-cannot-write", kAttrArchive | kAttrReadOnly, FileKind::Regular},
        {".hidden", kAttrArchive | kAttrHidden, FileKind::Regular},
        {"dir", kAttrDirectory, FileKind::Directory},
        {".hiddendir", kAttrDirectory | kAttrHidden, FileKind::Directory},
        {"link", kAttrReparsePoint, FileKind::Symlink},
        {"dangling", kAttrReparsePoint, FileKind::Symlink},
        {"fifo", kAttrDevice, FileKind::Fifo},
    };
    for (const AttrCase& c : cases) {
        SCOPED_TRACE(c.name);
        FileInfo byPath, byDir;
        ASSERT_TRUE(GetFileInfo(s / c.name, byPath));
        EXPECT_EQ(byPath.kind, c.kind);
        EXPECT_EQ(byPath.Attributes(), c.expected);
        // GetFileInfoAt looks the bare name up relative to this folder descriptor, which must give
        // the same answer as the full path.
        int dfd = ::open(s.Path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_TRUE(GetFileInfoAt(dfd, c.name, byDir));
        ::close(dfd);
        EXPECT_EQ(byDir.Attributes(), c.expected);
        // Both lookups must identify the same file, not only report equal attributes.
        EXPECT_TRUE(byDir.SameFileAs(byPath));
    }
    FileInfo dev;
    ASSERT_TRUE(GetFileInfo("/dev/null", dev));
    EXPECT_TRUE(dev.IsSpecial());
    // Only the device and archive bits are compared. /dev/null must have the device bit and never
    // archive.
    EXPECT_EQ(dev.Attributes() & (kAttrDevice | kAttrArchive), kAttrDevice);
    // followed, the link describes its target
    FileInfo followed;
    // The third argument follows the link, so the result describes the regular file "plain".
    ASSERT_TRUE(GetFileInfo(s / "link", followed, true));
    EXPECT_TRUE(followed.IsRegular());
    // "." and ".." are positions, not hidden names
    FileInfo dot;
    // A path ending in "." has a leading dot in its last part yet must not be marked hidden.
    ASSERT_TRUE(GetFileInfo(s / "dir/.", dot));
    EXPECT_EQ(dot.Attributes(), kAttrDirectory);
}

TEST(FileInfo, MissingIsAnAnswerNotAFailure) {
    ScratchDir s;
    s.Write("file", "x");
    // "file/below-a-file" goes through a regular file as if it were a folder. That too counts as
    // missing, not as an error.
    for (const std::string rel : {"nothing", "file/below-a-file", "no/such/dir"}) {
        SCOPED_TRACE(rel);
        FileInfo info;
        // Preset so the test shows that a lookup of a missing path overwrites the kind, leaving
        // Exists() false.
        info.kind = FileKind::Regular;
        ASSERT_TRUE(GetFileInfo(s / rel, info));
        EXPECT_FALSE(info.Exists());
        EXPECT_EQ(info.Attributes(), 0u);
    }
}

TEST(FileInfo, SetTimeAndPermissionsDoNotFollowLinks) {
    ScratchDir s;
    std::string target = s.Write("target", "x");
    ::chmod(target.c_str(), 0644);
    // The target's time is set before the link exists, so its expected value is known.
    ASSERT_TRUE(SetFileTime(target, 1500000000, 0));
    fs::create_symlink("target", s / "link");

    // Permissions are refused on a link with ELOOP instead of being applied to the file it points
    // at.
    EXPECT_FALSE(SetPermissions(s / "link", 0600));
    EXPECT_EQ(errno, ELOOP);
    // The time is set on the link itself: afterwards the link reads 1600000000 while the target
    // keeps 1500000000.
    ASSERT_TRUE(SetFileTime(s / "link", 1600000000, 0));
    FileInfo t, l;
    ASSERT_TRUE(GetFileInfo(target, t));
    ASSERT_TRUE(GetFileInfo(s / "link", l));
    EXPECT_EQ(t.mode, 0644u);
    EXPECT_EQ(t.mtimeSeconds, 1500000000);
    EXPECT_EQ(l.mtimeSeconds, 1600000000);
}

TEST(FileInfo, SetPermissionsClearsSetIdBits) {
    ScratchDir s;
    std::string p = s.Write("f", "x");
    // Requested and resulting modes: the 04000, 02000 and 01000 bits are dropped and the rest
    // kept, so 02750 gives 0750.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0755, 0755}, {04755, 0755}, {02750, 0750}, {01777, 0777}, {0, 0}};
    for (auto [in, out] : cases) {
        SCOPED_TRACE(in);
        ASSERT_TRUE(SetPermissions(p, in));
        FileInfo info;
        ASSERT_TRUE(GetFileInfo(p, info));
        EXPECT_EQ(info.mode, out);
        int fd = ::open(p.c_str(), O_RDONLY);
        // On the descriptor path the owner's read bit is added, so the mode expected back is out
        // with 0400 set.
        ASSERT_TRUE(SetPermissionsFd(fd, in | 0400));
        ASSERT_TRUE(SetFileTimeFd(fd, -86400, 7)); // a day before 1970 stays before 1970
        ASSERT_TRUE(GetFileInfoFd(fd, info));
        ::close(fd);
        EXPECT_EQ(info.mode, out | 0400);
        EXPECT_EQ(info.mtimeSeconds, -86400);
        // The nanoseconds must come back unchanged along with the negative seconds.
        EXPECT_EQ(info.mtimeNanoseconds, 7u);
    }
}

TEST(FileInfo, DefaultModeFollowsTheUmask) {
    // Each default is 0666 with the mask's bits cleared: 0666 with 027 cleared gives 0640, and a
    // mask of 0777 leaves 0.
    const std::pair<unsigned, std::uint32_t> cases[] = {
        {022, 0644}, {027, 0640}, {077, 0600}, {0, 0666}, {0777, 0}};
    for (auto [mask, mode] : cases) {
        SCOPED_TRACE(mask);
        test::UmaskGuard g(mask);
        // CurrentUmask must report the mask just set without changing it.
        EXPECT_EQ(CurrentUmask(), mask);
        EXPECT_EQ(DefaultFileMode(), mode);
    }
}

} // namespace
} // namespace orvex::platform
