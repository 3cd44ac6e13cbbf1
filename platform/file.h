// Plain file access by POSIX descriptor. Everything above the platform layer reaches files
// through this class or through the path guard.
#pragma once

#include <cstdint>
#include <string>

namespace orvex::platform {

class File {
public:
    enum class Mode { Read, ReadWrite, Create /* create or truncate, read-write */, CreateNew };

    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // Opens the named file; returns false (errno kept) when it cannot be opened.
    bool Open(const std::string& path, Mode mode, unsigned createPerms = 0666);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    int Handle() const { return fd_; }
    // Takes ownership of an open descriptor (closing any held before).
    void Adopt(int fd) {
        Close();
        fd_ = fd;
    }
    // Gives up ownership: the caller closes the returned descriptor.
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Reads up to n bytes; returns the count (0 at end), or -1 on error.
    std::int64_t Read(void* buf, std::int64_t n);
    // Reads at an absolute position without moving the file position.
    std::int64_t ReadAt(std::int64_t pos, void* buf, std::int64_t n);
    // Writes all n bytes; returns false on error (disk full included).
    bool Write(const void* buf, std::int64_t n);
    // whence: 0 from start, 1 from current, 2 from end. Returns the new position or -1.
    std::int64_t Seek(std::int64_t offset, int whence);
    std::int64_t Size() const;
    bool Truncate(std::int64_t size);
    bool Sync();

private:
    int fd_ = -1;
};

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// The file's modification time as Unix seconds; false when it has none.
bool FileMTime(const std::string& path, std::int64_t& unixSeconds);

} // namespace orvex::platform
