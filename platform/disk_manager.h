// The drive examiner: what kind of medium holds a file, its volume label and its space.
//
// Detection asks it whether a ZIP set sits on removable media (a spanned set is recognised by
// the volume label "PKBACK# nnn"); spanning asks it for free and total space. The Linux
// examiner reads statvfs, /proc/self/mountinfo, the sysfs removable flag and the
// /dev/disk/by-label links; tests and fuzz targets use StaticDiskManager.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace orvex::platform {

// Drive kinds, in the order of the engine's drive-type enumeration.
enum class DriveKind { Unknown, NoDrive, Removable, Fixed, Network, CDROM, Ram };

struct DriveInfo {
    DriveKind Kind = DriveKind::Unknown;
    bool Removable = false;      // the medium can be taken out (sysfs "removable", optical drives)
    std::string Label;           // volume label; empty where the file system exposes none
    std::string FileSystem;      // e.g. "ext4", "vfat"
    std::string Device;          // the mount source, e.g. "/dev/sdb1"
    std::string MountPoint;      // e.g. "/media/usb"
    std::int64_t FreeSpace = 0;  // bytes available to an unprivileged user
    std::int64_t TotalSpace = 0; // bytes
};

class DiskManager {
public:
    virtual ~DiskManager() = default;
    // Examines the drive that holds path (a file or folder; for a path that does not exist
    // yet, its nearest existing parent). False when the drive cannot be examined.
    virtual bool GetDriveInfo(const std::string& path, DriveInfo& info) = 0;
};

// The examiner of the running system.
class LinuxDiskManager : public DiskManager {
public:
    LinuxDiskManager() = default;
    // Another root for /proc, /sys and /dev (tests point it at a prepared folder tree).
    explicit LinuxDiskManager(std::string systemRoot) : root_(std::move(systemRoot)) {}

    bool GetDriveInfo(const std::string& path, DriveInfo& info) override;

private:
    std::string root_;
};

// Answers every path with one fixed drive, or fails every examination.
class StaticDiskManager : public DiskManager {
public:
    StaticDiskManager() { info_.Kind = DriveKind::Fixed; }
    explicit StaticDiskManager(DriveInfo info, bool examinable = true)
        : info_(std::move(info)), examinable_(examinable) {}

    bool GetDriveInfo(const std::string&, DriveInfo& info) override {
        if (!examinable_) return false;
        info = info_;
        return true;
    }
    void Set(DriveInfo info, bool examinable = true) {
        info_ = std::move(info);
        examinable_ = examinable;
    }

private:
    DriveInfo info_;
    bool examinable_ = true;
};

// Decodes the escapes udev uses in /dev/disk/by-label names ("\x20" for a blank).
std::string DecodeUdevLabel(const std::string& linkName);

} // namespace orvex::platform
