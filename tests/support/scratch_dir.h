// A scratch folder for tests that touch the disk: made fresh below the system temporary folder
// and removed with everything in it (links removed, not followed) when the test ends.
#pragma once

#include <string>
#include <vector>

namespace orvex::test {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path() + "/" + rel.
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    // Writes a file below the folder (its folders are made); returns the full path.
    std::string Write(const std::string& rel, const std::string& content) const;

private:
    std::string path_;
};

// The whole content of a file ("" when it cannot be read; use FileBytesOk to tell).
std::string ReadFileBytes(const std::string& path);
bool FileBytesOk(const std::string& path);
// The names in a folder, sorted (without "." and "..").
std::vector<std::string> ListNames(const std::string& dir);

// Sets the process umask for the life of the object.
class UmaskGuard {
public:
    explicit UmaskGuard(unsigned mask);
    ~UmaskGuard();
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    unsigned old_;
};

} // namespace orvex::test
