// Shared by the TAR family's tests: a source tree with known bytes, modes and times, a
// snapshot of a folder to compare extractions by, and our listing and extraction of a TAR.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/formats/tar/untar.h"
#include "engine/reader/tessel.h"
#include "platform/disk_manager.h"
#include "support/scratch_dir.h"

namespace orvex::tartest {

namespace fs = std::filesystem;

inline std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

inline void WriteBytes(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline void SetTime(const std::string& path, long long sec, long nsec) {
    const timespec ts[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
    ::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// A relative path of about length bytes below folder "deep": components of at most 90 bytes
// (so that a ustar header can split it between prefix and name).
inline std::string LongPath(std::size_t length) {
    std::string p = "deep";
    char c = 'a';
    while (p.size() + 1 < length) {
        const std::size_t n = std::min<std::size_t>(90, length - p.size() - 1);
        p += "/" + std::string(n, c);
        c = c == 'z' ? 'a' : static_cast<char>(c + 1);
    }
    return p;
}

// Writes the tree below root/top: a text file, random bytes, an empty file, an empty folder,
// an executable, and (when longPath is given) a file at that path; every file and folder gets
// its own time with nanoseconds. Returns the files' relative paths (from root/top).
inline std::vector<std::string> MakeTree(const std::string& top, const std::string& longPath) {
    std::map<std::string, std::string> files = {
        {"a.txt", "hello, tar\n"},
        {"sub/b.bin", RandomBytes(3000, 7)},
        {"empty", ""},
        {"exec.sh", "#!/bin/sh\necho hi\n"},
    };
    if (!longPath.empty()) files[longPath] = "at the end of a long path\n";
    std::vector<std::string> rels;
    for (const auto& [rel, data] : files) {
        const std::string p = top + "/" + rel;
        fs::create_directories(fs::path(p).parent_path());
        WriteBytes(p, data);
        ::chmod(p.c_str(), rel == "exec.sh" ? 0755 : 0640);
        rels.push_back(rel);
    }
    fs::create_directories(top + "/emptydir");
    long long t = 1500000000;
    for (const std::string& rel : rels)
        SetTime(top + "/" + rel, t += 1000, 123456789);
    // Folders last, deepest first, so that making their contents does not move their times.
    std::vector<std::string> dirs;
    for (const auto& e : fs::recursive_directory_iterator(top))
        if (e.is_directory()) dirs.push_back(e.path().string());
    std::sort(dirs.rbegin(), dirs.rend());
    dirs.push_back(top);
    for (const std::string& d : dirs) {
        ::chmod(d.c_str(), 0750);
        SetTime(d, t += 1000, 987654321);
    }
    return rels;
}

struct Node {
    char kind = 'f'; // f file, d folder, l link, o other
    std::string data;
    unsigned mode = 0;
    long long mtime = 0;
    long mtimeNs = 0;
    bool operator==(const Node&) const = default;
};

// Everything below root by relative path; compareDirTimes off leaves folder times out.
inline std::map<std::string, Node> Snapshot(const std::string& root, bool dirTimes = true) {
    std::map<std::string, Node> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        Node n;
        n.kind = S_ISREG(st.st_mode)   ? 'f'
                 : S_ISDIR(st.st_mode) ? 'd'
                 : S_ISLNK(st.st_mode) ? 'l'
                                       : 'o';
        n.mode = st.st_mode & 07777;
        if (n.kind == 'f') n.data = test::ReadFileBytes(e.path().string());
        if (n.kind != 'd' || dirTimes) {
            n.mtime = st.st_mtim.tv_sec;
            n.mtimeNs = st.st_mtim.tv_nsec;
        }
        out[fs::relative(e.path(), root).string()] = n;
    }
    return out;
}

// Our listing: stored names (archive form) of every entry, folders included.
inline std::vector<std::string> ListNames(const std::string& archive, bool* ok = nullptr,
                                          std::vector<std::string>* errors = nullptr) {
    TTessel t(std::make_shared<platform::StaticDiskManager>());
    t.ShowEmptyDirs = true;
    t.FileSpec = {"*"};
    std::vector<std::string> names;
    t.OnRead = [&](Sender s, Int64, int) { names.push_back(s.Entry.FileName); };
    t.OnError = [&](Sender, const std::string&, const std::string& ext, const std::string&,
                    int code) {
        if (errors) errors->push_back(std::to_string(code) + " " + ext);
    };
    t.SetArchiveFile(archive);
    const bool r = t.Activate();
    if (ok) *ok = r;
    std::sort(names.begin(), names.end());
    return names;
}

struct ExtractResult {
    int count = 0;
    int extracted = 0;
    int failed = 0;
    std::vector<std::string> errors; // "code name: message"
};

inline ExtractResult ExtractAll(const std::string& archive, const std::string& dest,
                                TFileAccessMethod target = faFile) {
    TUnTar u;
    u.SetArchiveFile(archive);
    u.ExtractDir = dest;
    u.CreateStoredDirs = true;
    u.UseStoredDirs = true;
    u.FileSpec = {"*"};
    ExtractResult r;
    u.OnError = [&](Sender, const std::string& name, const std::string& ext, const std::string&,
                    int code) {
        r.errors.push_back(std::to_string(code) + " " + name + ": " + ext);
    };
    switch (target) {
    case faVerify:
        r.count = u.ExtractToVerify();
        break;
    default:
        r.count = u.Extract();
        break;
    }
    r.extracted = u.ExtractedCount;
    r.failed = u.FailedCount;
    return r;
}

inline std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v)
        s += x + "\n";
    return s;
}

} // namespace orvex::tartest
