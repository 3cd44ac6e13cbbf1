/*
 * Reads a mount table with the mntent functions into pairs of mount path and file system type, and
 * tells kernel pseudo file systems apart by comparing the type name with a fixed list.
 */
#include "platform/mounts.h"

#include <cstdio>
#include <mntent.h>

namespace orvex::platform {

std::vector<MountPoint> ListMounts(const std::string& table) {
    std::vector<MountPoint> mounts;
    // A table that cannot be opened gives the empty list; "e" opens it close-on-exec.
    FILE* f = ::setmntent(table.c_str(), "re");
    if (f == nullptr) return mounts;
    struct mntent entry;
    // The strings of each entry point into buf and are copied into std::string before the next
    // call reuses it.
    char buf[4096];
    // getmntent_r decodes the octal escapes of blanks, tabs and backslashes in the fields.
    while (::getmntent_r(f, &entry, buf, sizeof buf) != nullptr)
        mounts.push_back({entry.mnt_dir, entry.mnt_type});
    ::endmntent(f);
    return mounts;
}

bool IsPseudoFileSystem(const std::string& fsType) {
    static const char* const kTypes[] = {
        "proc",    "sysfs",       "devtmpfs", "devpts",   "cgroup",     "cgroup2",   "securityfs",
        "debugfs", "tracefs",     "pstore",   "bpf",      "mqueue",     "hugetlbfs", "configfs",
        "fusectl", "binfmt_misc", "autofs",   "efivarfs", "rpc_pipefs", "nsfs",      "selinuxfs"};
    // Names are compared whole, so a type that only starts with a listed name does not match.
    for (const char* t : kTypes)
        if (fsType == t) return true;
    return false;
}

} // namespace orvex::platform
