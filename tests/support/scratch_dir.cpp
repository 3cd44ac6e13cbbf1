/*
 * Gives each test a private folder below the system temporary folder: the constructor creates it
 * with mkdtemp, Write puts files in it, and the destructor grants the owner full rights on each
 * nested directory so remove_all can delete the tree. Free helpers read, probe and list files, and
 * UmaskGuard restores the previous umask.
 */
#include "support/scratch_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace orvex::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "orvex-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so tmpl must be the writable buffer.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a scratch folder");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Folders a test made read-only would stop remove_all; open them up first.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ec2;
        // Links are skipped because permissions follows them and would change folders outside.
        if (it->is_directory(ec2) && !it->is_symlink(ec2))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec2);
    }
    // Errors are only recorded in ec, so the destructor never throws.
    fs::remove_all(path_, ec);
}

std::string ScratchDir::Write(const std::string& rel, const std::string& content) const {
    fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
    return p.string();
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // An unreadable file yields "", the same as an empty one.
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool FileBytesOk(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return static_cast<bool>(f);
}

std::vector<std::string> ListNames(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // On an error the names gathered so far are returned.
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// umask returns the previous mask, kept for the destructor.
UmaskGuard::UmaskGuard(unsigned mask) : old_(::umask(static_cast<mode_t>(mask))) {}
UmaskGuard::~UmaskGuard() {
    ::umask(static_cast<mode_t>(old_));
}

} // namespace orvex::test
