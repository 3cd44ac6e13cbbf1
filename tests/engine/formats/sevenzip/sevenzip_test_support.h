// Shared by the 7z family's tests: a source tree with known bytes, modes and times, a snapshot
// of a folder to compare extractions by, and our listing and extraction of a 7z archive.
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

#include "engine/formats/sevenzip/unsevenzip.h"
#include "engine/reader/tessel.h"
#include "platform/disk_manager.h"
#include "support/scratch_dir.h"

namespace orvex::sztest {

namespace fs = std::filesystem;

inline std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

inline void WriteBytes(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline void SetTime(const std::string& path, long long sec, long nsec) {
    const timespec ts[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
    ::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// The tree below top: text, random bytes, an empty file, an empty folder, a Unicode name, an
// executable (a copy of a program of this system, for the branch converters) and, with
// bigBytes, a file of that many random bytes. Every file gets its own time.
inline void MakeTree(const std::string& top, std::size_t bigBytes = 0) {
    std::map<std::string, std::string> files = {
        {"a.txt", "hello, 7z\n"},
        {"sub/b.bin", RandomBytes(3000, 7)},
        {"sub/deeper/c.txt", std::string(20000, 'c') + "end\n"},
        {"empty", ""},
        {"Gr\xC3\xBC\xC3\x9F"
         "e/\xE6\x97\xA5\xE6\x9C\xAC.txt",
         "unicode\n"},
        {"prog.exe", test::ReadFileBytes("/bin/ls")},
    };
    if (bigBytes) files["big.bin"] = RandomBytes(bigBytes, 11);
    long long t = 1500000000;
    for (const auto& [rel, data] : files) {
        const std::string p = top + "/" + rel;
        WriteBytes(p, data);
        ::chmod(p.c_str(), rel == "prog.exe" ? 0755 : 0640);
        SetTime(p, t += 1000, 123456700);
    }
    fs::create_directories(top + "/emptydir");
}

struct Node {
    char kind = 'f'; // f file, d folder, l link, o other
    std::string data;
    unsigned mode = 0;
    long long mtime = 0;
    long mtimeNs = 0;
    bool operator==(const Node&) const = default;
};

// Everything below root by relative path; folder times are left out (the peers differ there).
inline std::map<std::string, Node> Snapshot(const std::string& root) {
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
        if (n.kind == 'f') {
            n.data = test::ReadFileBytes(e.path().string());
            n.mtime = st.st_mtim.tv_sec;
            n.mtimeNs = st.st_mtim.tv_nsec;
        }
        out[fs::relative(e.path(), root).string()] = n;
    }
    return out;
}

struct Listed {
    std::string name;
    TCurrentEntry entry;
};

struct ListResult {
    bool ok = false;
    std::vector<Listed> entries;
    std::vector<std::string> errors; // "code message"
    int passwordAsks = 0;
};

// Our listing (folders shown); password answers OnGetPassword ("" = the user cancels).
inline ListResult List(const std::string& archive, const std::string& password = {},
                       std::function<void(TTessel&)> setup = {}) {
    TTessel t(std::make_shared<platform::StaticDiskManager>());
    t.ShowEmptyDirs = true;
    t.FileSpec = {"*"};
    ListResult r;
    t.OnRead = [&](Sender s, Int64, int) { r.entries.push_back({s.Entry.FileName, s.Entry}); };
    t.OnError = [&](Sender, const std::string&, const std::string& ext, const std::string&,
                    int code) { r.errors.push_back(std::to_string(code) + " " + ext); };
    t.OnGetPassword = [&](Sender, const std::string&, ByteString& pw, TSeedKeyRecord&,
                          TSeedKeyRecord&, bool& tryAgain) {
        ++r.passwordAsks;
        pw = password;
        tryAgain = !password.empty();
    };
    if (setup) setup(t);
    t.SetArchiveFile(archive);
    r.ok = t.Activate();
    std::sort(r.entries.begin(), r.entries.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return r;
}

struct ExtractResult {
    int count = 0;
    int extracted = 0;
    int failed = 0;
    std::vector<std::string> errors; // "code name: message"
    int passwordAsks = 0;
};

inline ExtractResult Extract(const std::string& archive, const std::string& dest,
                             const std::string& password = {}, TFileAccessMethod target = faFile,
                             std::function<void(TUnSevenZip&)> setup = {}) {
    TUnSevenZip u;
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
    u.OnGetPassword = [&](Sender, const std::string&, ByteString& pw, TSeedKeyRecord&,
                          TSeedKeyRecord&, bool& tryAgain) {
        ++r.passwordAsks;
        pw = password;
        tryAgain = !password.empty();
    };
    if (setup) setup(u);
    r.count = target == faVerify ? u.ExtractToVerify() : u.Extract();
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

} // namespace orvex::sztest
