/*
 * Examines the drive behind a path on Linux. The path is resolved to an existing file or folder,
 * statvfs gives the space, and the mount is looked up in mountinfo by device number or by
 * mount-point prefix. The mount's device number leads to a whole-disk sysfs folder whose removable
 * flag, together with the file-system type and the disk name, chooses the kind; the mount source
 * is matched against by-label links for the label. Every system path is prefixed with root_.
 */
#include "platform/disk_manager.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <vector>

namespace orvex::platform {

namespace {

std::string RealPath(const std::string& p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf) == nullptr) return {};
    return buf;
}

// The path itself when it exists, else its nearest existing parent, resolved.
std::string ResolveExisting(std::string p) {
    // An empty path means the current folder. Each failure drops the last component:
    // "/home/u/new/file" tries "/home/u/new", then "/home/u"; a name without a slash falls back to
    // "." and "/x" to "/".
    if (p.empty()) p = ".";
    for (int i = 0; i < 4096; ++i) {
        std::string r = RealPath(p);
        if (!r.empty()) return r;
        const auto slash = p.find_last_of('/');
        if (slash == std::string::npos) {
            p = ".";
        } else if (slash == 0) {
            p = "/";
        } else {
            p.erase(slash);
        }
    }
    return {};
}

// mountinfo writes blanks, tabs, newlines and backslashes in paths as \ooo octal escapes.
std::string DecodeMountField(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            // Limiting the first digit to 0..3 keeps the value within a byte: "\040" becomes 32, a
            // blank. Anything else is copied as it stands.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

struct MountEntry {
    unsigned major = 0, minor = 0;
    std::string mountPoint, fsType, source;
};

// One line of /proc/self/mountinfo:
//   36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue
// The optional fields end at the lone "-"; after it come the type and the source.
bool ParseMountLine(const std::string& line, MountEntry& e) {
    std::istringstream in(line);
    std::string id, parent, devno, root, mountPoint;
    if (!(in >> id >> parent >> devno >> root >> mountPoint)) return false;
    const auto colon = devno.find(':');
    if (colon == std::string::npos) return false;
    char* end = nullptr;
    e.major = static_cast<unsigned>(std::strtoul(devno.c_str(), &end, 10));
    e.minor = static_cast<unsigned>(std::strtoul(devno.c_str() + colon + 1, &end, 10));
    e.mountPoint = DecodeMountField(mountPoint);
    std::string field;
    // Skips the optional fields; a line without the lone "-" is rejected.
    while (in >> field && field != "-") {
    }
    if (field != "-") return false;
    if (!(in >> e.fsType >> e.source)) return false;
    e.source = DecodeMountField(e.source);
    return true;
}

bool IsBelow(const std::string& path, const std::string& mountPoint) {
    // Compares whole components: "/mnt" is above "/mnt" and "/mnt/x" but not "/mnt2"; "/" is above
    // every absolute path.
    if (mountPoint == "/") return !path.empty() && path[0] == '/';
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// The mount that holds path: the last mount of the path's device whose mount point is above
// it (later lines stack over earlier ones); failing that (btrfs subvolumes report anonymous
// device numbers) the last mount with the longest mount point above it.
bool FindMount(const std::string& mountinfo, const std::string& path, dev_t dev, MountEntry& out) {
    std::ifstream in(mountinfo);
    if (!in) return false;
    std::string line;
    bool byDev = false, byPrefix = false;
    MountEntry prefixHit;
    while (std::getline(in, line)) {
        MountEntry e;
        if (!ParseMountLine(line, e) || !IsBelow(path, e.mountPoint)) continue;
        // A later line with the same device overwrites out, so the last match wins.
        if (e.major == major(dev) && e.minor == minor(dev)) {
            out = e;
            byDev = true;
        }
        // The prefix candidate is tracked on every line; >= lets a later mount with an equally
        // long mount point replace an earlier one.
        if (!byPrefix || e.mountPoint.size() >= prefixHit.mountPoint.size()) {
            prefixHit = e;
            byPrefix = true;
        }
    }
    // The prefix hit is used only when no line matched the device.
    if (!byDev && byPrefix) out = prefixHit;
    return byDev || byPrefix;
}

std::string ReadFirstLine(const std::string& file) {
    std::ifstream in(file);
    std::string s;
    std::getline(in, s);
    return s;
}

bool Exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// The sysfs folder of the whole disk behind a block device number (a partition's folder sits
// inside its disk's folder).
std::string DiskSysDir(const std::string& root, unsigned maj, unsigned min) {
    const std::string link =
        root + "/sys/dev/block/" + std::to_string(maj) + ":" + std::to_string(min);
    std::string dir = RealPath(link);
    if (dir.empty()) return {};
    // A partition's folder, for instance .../sda/sda1, holds a "partition" file; dropping the last
    // component gives the disk's folder .../sda.
    if (Exists(dir + "/partition")) {
        const auto slash = dir.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return {};
        dir.erase(slash);
    }
    return dir;
}

bool IsNetworkFs(const std::string& t) {
    static const char* const kTypes[] = {
        "nfs",  "nfs4",  "cifs",  "smb3",       "smbfs",       "9p",        "afs",           "ceph",
        "coda", "ncpfs", "davfs", "fuse.sshfs", "fuse.davfs2", "glusterfs", "fuse.glusterfs"};
    for (const char* k : kTypes)
        if (t == k) return true;
    return false;
}

std::string FindLabel(const std::string& root, const std::string& source) {
    // Only a source that is a path can be matched; it and each link are resolved, and the first
    // link that equals it names the label.
    if (source.empty() || source[0] != '/') return {};
    const std::string device = RealPath(root + source);
    if (device.empty()) return {};
    const std::string dirName = root + "/dev/disk/by-label";
    DIR* dir = ::opendir(dirName.c_str());
    if (dir == nullptr) return {};
    std::string label;
    while (dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        if (RealPath(dirName + "/" + name) == device) {
            label = DecodeUdevLabel(name);
            break;
        }
    }
    ::closedir(dir);
    return label;
}

} // namespace

std::string DecodeUdevLabel(const std::string& linkName) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < linkName.size(); ++i) {
        // "\x20" becomes a blank; hex digits of either case are accepted, and a backslash not
        // followed by x and two hex digits is copied as it stands.
        if (linkName[i] == '\\' && i + 3 < linkName.size() && linkName[i + 1] == 'x') {
            const int hi = hex(linkName[i + 2]), lo = hex(linkName[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(linkName[i]);
    }
    return out;
}

bool LinuxDiskManager::GetDriveInfo(const std::string& path, DriveInfo& info) {
    info = DriveInfo{};
    const std::string resolved = ResolveExisting(path);
    if (resolved.empty()) return false;
    struct stat st;
    struct statvfs vfs;
    // stat supplies the device number used to find the mount, and statvfs supplies the space
    // figures.
    if (::stat(resolved.c_str(), &st) != 0 || ::statvfs(resolved.c_str(), &vfs) != 0) return false;
    info.FreeSpace =
        static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    info.TotalSpace =
        static_cast<std::int64_t>(vfs.f_blocks) * static_cast<std::int64_t>(vfs.f_frsize);

    MountEntry mount;
    // Without a mount entry only the space figures are filled in, and the call still succeeds.
    if (!FindMount(root_ + "/proc/self/mountinfo", resolved, st.st_dev, mount)) return true;
    info.FileSystem = mount.fsType;
    info.Device = mount.source;
    info.MountPoint = mount.mountPoint;

    std::string disk = DiskSysDir(root_, mount.major, mount.minor);
    // When the mount's device number has no sysfs entry, the number of the block device named by
    // the source is tried.
    if (disk.empty() && !mount.source.empty() && mount.source[0] == '/') {
        struct stat dst;
        if (::stat((root_ + mount.source).c_str(), &dst) == 0 && S_ISBLK(dst.st_mode))
            disk = DiskSysDir(root_, major(dst.st_rdev), minor(dst.st_rdev));
    }
    // With no disk folder, find_last_of gives npos, npos + 1 wraps to 0, and diskName is empty.
    const std::string diskName = disk.substr(disk.find_last_of('/') + 1);
    // Media count as optical by file-system type, or by a disk name beginning with "sr".
    const bool optical =
        mount.fsType == "iso9660" || mount.fsType == "udf" || diskName.compare(0, 2, "sr") == 0;
    info.Removable = optical || (!disk.empty() && ReadFirstLine(disk + "/removable") == "1");

    // The tests run in order, so an optical medium is CDROM though also removable, and a removable
    // one is Removable whatever its file-system type.
    if (optical) {
        info.Kind = DriveKind::CDROM;
    } else if (info.Removable) {
        info.Kind = DriveKind::Removable;
    } else if (IsNetworkFs(mount.fsType)) {
        info.Kind = DriveKind::Network;
    } else if (mount.fsType == "tmpfs" || mount.fsType == "ramfs") {
        info.Kind = DriveKind::Ram;
    } else {
        info.Kind = DriveKind::Fixed;
    }
    info.Label = FindLabel(root_, mount.source);
    return true;
}

} // namespace orvex::platform
