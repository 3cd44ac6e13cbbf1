// The mounted file systems of the running system: what a scan "over all drives" walks.
#pragma once

#include <string>
#include <vector>

namespace orvex::platform {

struct MountPoint {
    std::string path;   // where it is mounted, e.g. "/home"
    std::string fsType; // e.g. "ext4", "tmpfs", "proc"
};

// The entries of a mount table in the format of /proc/self/mounts (fstab format, with octal
// escapes for blanks in paths), in mount order. Empty when the table cannot be read.
std::vector<MountPoint> ListMounts(const std::string& table = "/proc/self/mounts");

// Kernel interfaces that are mounted like file systems (proc, sysfs, cgroups, device nodes, ...)
// and hold no user files.
bool IsPseudoFileSystem(const std::string& fsType);

} // namespace orvex::platform
