// File attributes for the engine, taken from stat(2), and the calls that restore a file's date
// and permission bits. The engine speaks the archive world's attribute bits (read-only, hidden,
// directory, archive, reparse point); this is where a POSIX file is described in those terms.
#pragma once

#include <cstdint>
#include <string>

namespace orvex::platform {

// Attribute bits as archives store them in their "external attributes" low byte(s).
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
// A FIFO, socket or device: never opened for reading or writing by the engine.
inline constexpr std::uint32_t kAttrDevice = 0x40;
// A symbolic link (the archive world's reparse point).
inline constexpr std::uint32_t kAttrReparsePoint = 0x400;

enum class FileKind { Missing, Regular, Directory, Symlink, Fifo, Socket, CharDevice, BlockDevice };

struct FileInfo {
    FileKind kind = FileKind::Missing;
    std::int64_t size = 0;
    std::int64_t mtimeSeconds = 0; // Unix time
    std::uint32_t mtimeNanoseconds = 0;
    std::uint32_t mode = 0; // st_mode & 07777
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool hiddenName = false; // the last path component starts with "."

    bool Exists() const { return kind != FileKind::Missing; }
    bool IsRegular() const { return kind == FileKind::Regular; }
    bool IsDirectory() const { return kind == FileKind::Directory; }
    bool IsSymlink() const { return kind == FileKind::Symlink; }
    // FIFO, socket or device.
    bool IsSpecial() const {
        return kind == FileKind::Fifo || kind == FileKind::Socket || kind == FileKind::CharDevice ||
               kind == FileKind::BlockDevice;
    }
    // Read-only means the owner cannot write.
    bool ReadOnly() const { return (mode & 0200) == 0; }
    // The attribute bits above: read-only, hidden (name starts with "."), directory, archive on
    // regular files, reparse point on links, device on FIFOs, sockets and devices.
    std::uint32_t Attributes() const;
    // Two infos name the same file (device and inode).
    bool SameFileAs(const FileInfo& other) const {
        return Exists() && other.Exists() && device == other.device && inode == other.inode;
    }
};

// Describes path. A symbolic link is described as itself unless followLinks; a missing path
// gives kind Missing and true; false only for other failures (errno kept).
bool GetFileInfo(const std::string& path, FileInfo& info, bool followLinks = false);
// The same for an entry of an open folder (never following a link at the name).
bool GetFileInfoAt(int dirFd, const std::string& name, FileInfo& info);
// The same for an open descriptor.
bool GetFileInfoFd(int fd, FileInfo& info);

// Sets the modification (and access) time. On a path a link at the name is not followed.
bool SetFileTime(const std::string& path, std::int64_t unixSeconds, std::uint32_t nanoseconds = 0);
bool SetFileTimeFd(int fd, std::int64_t unixSeconds, std::uint32_t nanoseconds = 0);

// Sets the permission bits; set-user-id, set-group-id and sticky bits are always cleared.
// On a path a link at the name is refused (ELOOP) rather than followed.
bool SetPermissions(const std::string& path, std::uint32_t mode);
bool SetPermissionsFd(int fd, std::uint32_t mode);

// The process's file-creation mask.
std::uint32_t CurrentUmask();
// What a newly created file gets without any mode of its own: 0666 & ~umask.
std::uint32_t DefaultFileMode();

} // namespace orvex::platform
