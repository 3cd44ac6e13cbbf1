/*
 * Tests LinuxDiskManager against a fake /proc, /sys and /dev tree built under a scratch folder,
 * then against the running system, and tests DecodeUdevLabel on its own. BuildSystemTree writes a
 * mountinfo file with a root mount and a deeper mount at the data folder. It can also add a sysfs
 * disk whose removable flag is reached from /sys/dev/block by device number, and a by-label link
 * to the partition node. Each case asks GetDriveInfo about an existing file and a not yet created
 * file below the mount. It compares the kind, removability, label, file system, device and mount
 * point read from that tree.
 */
#include "platform/disk_manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace orvex::platform {
namespace {

namespace fs = std::filesystem;

// Returns an empty string when realpath fails, so a later comparison against it fails instead of
// using an unset buffer.
std::string Real(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// mountinfo writes blanks in paths as \040.
std::string Escape(const std::string& p) {
    std::string out;
    for (char c : p)
        out += c == ' ' ? std::string("\\040") : std::string(1, c);
    return out;
}

struct FakeDrive {
    std::string fsType;
    std::string source;      // mount source as mountinfo shows it
    const char* removable;   // sysfs flag of the disk, nullptr: no sysfs entry
    const char* labelLink;   // name of the /dev/disk/by-label link, nullptr: none
    bool matchDevice = true; // mountinfo names the data folder's device number (else no line
                             // does, as with btrfs subvolumes)
};

// A /proc, /sys and /dev tree below root that describes one mount holding mountPoint.
void BuildSystemTree(const std::string& root, const std::string& mountPoint, const FakeDrive& d) {
    struct stat st;
    ASSERT_EQ(::stat(mountPoint.c_str(), &st), 0);
    // The major number always matches the folder's device. With matchDevice false, both the root
    // mount and the deep mount get fixed minor numbers in place of the real one, so no line names
    // the folder's device and the mount has to be found by its path.
    const unsigned maj = major(st.st_dev), min = d.matchDevice ? minor(st.st_dev) : 4095;
    // The same "major:minor" text is the device field in mountinfo and the name of the
    // /sys/dev/block link. That lets a mount's device number lead to its sysfs folder.
    const std::string devno = std::to_string(maj) + ":" + std::to_string(min);
    fs::create_directories(root + "/proc/self");
    {
        // The root mount of the same device comes first; the later, deeper mount wins.
        std::FILE* f = std::fopen((root + "/proc/self/mountinfo").c_str(), "w");
        ASSERT_NE(f, nullptr);
        // mountinfo fields in order: mount id, parent id, major:minor, root within the file
        // system, mount point, options, optional fields ended by "-", file-system type, source and
        // super options.
        std::fprintf(f, "21 1 %u:%u / / rw,relatime shared:1 - ext4 /dev/root rw\n", maj,
                     d.matchDevice ? minor(st.st_dev) : 4094);
        std::fprintf(f, "22 21 0:5 / /proc rw,nosuid - proc proc rw\n");
        // The deep mount's parent id names the root mount, and its source is written as given, so
        // a network or memory source reaches info.Device unchanged.
        std::fprintf(f, "98 21 %s / %s rw,nosuid,nodev shared:44 master:2 - %s %s rw\n",
                     devno.c_str(), Escape(mountPoint).c_str(), d.fsType.c_str(), d.source.c_str());
        std::fclose(f);
    }
    // Network and memory file systems get no sysfs entry, so their kind has to come from the
    // file-system type alone.
    if (d.removable) {
        // The removable flag lives on the whole disk sdz, while the device number leads to its
        // partition sdz1. The reader has to go from the partition folder up to its disk.
        const std::string disk = root + "/sys/devices/pci0000:00/usb1/block/sdz";
        fs::create_directories(disk + "/sdz1");
        std::FILE* f = std::fopen((disk + "/removable").c_str(), "w");
        std::fputs(d.removable, f);
        std::fclose(f);
        f = std::fopen((disk + "/sdz1/partition").c_str(), "w");
        std::fputs("1\n", f);
        std::fclose(f);
        fs::create_directories(root + "/sys/dev/block");
        // A relative link, as sysfs uses, so it resolves inside the fake tree and not under the
        // real /sys.
        fs::create_symlink("../../devices/pci0000:00/usb1/block/sdz/sdz1",
                           root + "/sys/dev/block/" + devno);
    }
    // The by-label folder always exists, so "no label" is a missing link, not a missing folder.
    fs::create_directories(root + "/dev/disk/by-label");
    // An empty regular file at the partition's device name, the file that a by-label link resolves
    // to.
    std::FILE* f = std::fopen((root + "/dev/sdz1").c_str(), "w");
    std::fclose(f);
    // The link name holds the label in udev's escaped form; each case gives the decoded text it
    // expects.
    if (d.labelLink) fs::create_symlink("../../sdz1", root + "/dev/disk/by-label/" + d.labelLink);
}

TEST(DiskManager, ReadsMountSysfsAndLabels) {
    struct Case {
        const char* name;
        FakeDrive drive;
        DriveKind kind;
        bool removable;
        std::string label;
    };
    // The optical disc writes a removable flag of 0 yet expects Removable true, so an iso9660
    // mount counts as removable whatever sysfs says. The network share and memory cases have no
    // sysfs entry and no label and are typed from nfs4 and tmpfs.
    const Case cases[] = {
        {"spanned-set floppy",
         {"vfat", "/dev/sdz1", "1\n", "PKBACK#\\x20001"},
         DriveKind::Removable,
         true,
         "PKBACK# 001"},
        {"fixed disk without label",
         {"ext4", "/dev/sdz1", "0\n", nullptr},
         DriveKind::Fixed,
         false,
         ""},
        {"fixed disk with label",
         {"ext4", "/dev/sdz1", "0\n", "data"},
         DriveKind::Fixed,
         false,
         "data"},
        {"optical disc",
         {"iso9660", "/dev/sdz1", "0\n", "CD\\x20ROM"},
         DriveKind::CDROM,
         true,
         "CD ROM"},
        {"network share",
         {"nfs4", "server:/export", nullptr, nullptr},
         DriveKind::Network,
         false,
         ""},
        {"memory file system", {"tmpfs", "tmpfs", nullptr, nullptr}, DriveKind::Ram, false, ""},
        // btrfs reports another device number than mountinfo: the mount is found by its path.
        {"device number not in mountinfo",
         {"vfat", "/dev/sdz1", "1\n", "USB", false},
         DriveKind::Removable,
         true,
         "USB"},
    };
    // Each case gets its own scratch folder and system tree, so no case sees another's links.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        // The resolved path is used so that the mount point in mountinfo and the queried paths are
        // spelled alike. The blank exercises the \040 escape.
        const std::string mnt = Real(dir.Path()) + "/media/my stick";
        fs::create_directories(mnt + "/sub");
        const std::string file = dir.Write("media/my stick/sub/set.zip", "PK\x07\x08");
        const std::string root = Real(dir.Path()) + "/system";
        BuildSystemTree(root, mnt, c.drive);
        // A failed ASSERT inside BuildSystemTree only returns from that helper, so the test stops
        // here explicitly.
        if (HasFatalFailure()) return;

        // The manager reads its system files under the fake root rather than under the real one.
        LinuxDiskManager disks(root);
        // The second path does not exist yet. The lookup must still find the mount that would hold
        // it, as when choosing where to write before the file is made.
        for (const std::string& path : {file, mnt + "/sub/not-yet-there.zip"}) {
            SCOPED_TRACE(path);
            DriveInfo info;
            ASSERT_TRUE(disks.GetDriveInfo(path, info));
            EXPECT_EQ(info.Kind, c.kind);
            EXPECT_EQ(info.Removable, c.removable);
            EXPECT_EQ(info.Label, c.label);
            EXPECT_EQ(info.FileSystem, c.drive.fsType);
            EXPECT_EQ(info.Device, c.drive.source);
            EXPECT_EQ(info.MountPoint, mnt);
            // The fake tree holds no space figures, so only a plausible total and a free size
            // within it are required.
            EXPECT_GT(info.TotalSpace, 0);
            EXPECT_LE(info.FreeSpace, info.TotalSpace);
        }
    }
}

TEST(DiskManager, RunningSystem) {
    test::ScratchDir dir;
    // Built without a root, the manager reads the running system.
    LinuxDiskManager disks;
    DriveInfo info;
    ASSERT_TRUE(disks.GetDriveInfo(dir.Path(), info));
    EXPECT_GT(info.TotalSpace, 0);
    EXPECT_GE(info.FreeSpace, 0);
    EXPECT_LE(info.FreeSpace, info.TotalSpace);
    EXPECT_FALSE(info.FileSystem.empty());
    const std::string real = Real(dir.Path());
    // The mount point found must be a leading part of the resolved scratch path, meaning the mount
    // really holds the folder.
    EXPECT_EQ(real.compare(0, info.MountPoint.size(), info.MountPoint), 0)
        << info.MountPoint << " does not hold " << real;
}

TEST(DiskManager, UdevLabelEscapes) {
    struct Case {
        const char* link;
        const char* label;
    };
    // \x followed by two hex digits becomes that byte, so \x2f gives '/'. An escape cut short or
    // with digits that are not hex is kept as written.
    const Case cases[] = {
        {"PKBACK#\\x20001", "PKBACK# 001"},
        {"My\\x20Disk\\x2fX", "My Disk/X"},
        {"plain", "plain"},
        {"cut\\x2", "cut\\x2"},
        {"not\\xZZhex", "not\\xZZhex"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeUdevLabel(c.link), c.label) << c.link;
}

} // namespace
} // namespace orvex::platform
