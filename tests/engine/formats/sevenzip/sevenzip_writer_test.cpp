// The 7z writer: what TSevenZip writes (Copy, LZMA2 in one piece and in pieces compressed at
// once, AES with and without encrypted names, plain and encoded headers, volumes) passes
// "7z t" and "7zz t" (a wrong password is refused), bsdtar lists and extracts the unencrypted
// ones, and 7z extracts the same bytes, modes and modification times; adding and deleting keep
// the other entries and copy untouched folders' packed bytes as they were.
#include "engine/formats/sevenzip/sevenzip_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <map>

#include "engine/core/stream.h"
#include "engine/core/tslConsts.h"
#include "engine/formats/sevenzip/sevenzip_archive.h"
#include "engine/formats/sevenzip/sevenzip_header_writer.h"
#include "support/shell_run.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::HaveTool;
using test::RunShell;
using test::ScratchDir;
using test::ShellQuote;

struct Node {
    char kind = 'f';
    std::string data;
    unsigned mode = 0;
    long long mtime = 0;
    long mtimeNs = 0;
};

// Every file and folder below root, by relative path. Folder times are left out: extractors
// touch a folder again when they fill it.
std::map<std::string, Node> Snapshot(const std::string& root) {
    std::map<std::string, Node> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        Node n;
        n.kind = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : 'o';
        n.mode = st.st_mode & 0777;
        if (n.kind == 'f') {
            n.data = test::ReadFileBytes(e.path().string());
            n.mtime = st.st_mtim.tv_sec;
            n.mtimeNs = st.st_mtim.tv_nsec;
        }
        out[fs::relative(e.path(), root).string()] = n;
    }
    return out;
}

void SetTime(const std::string& path, long long sec, long ns) {
    const struct timespec ts[2] = {{static_cast<time_t>(sec), ns}, {static_cast<time_t>(sec), ns}};
    ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// Bytes that LZMA2 cannot squeeze much (a simple generator), so that pieces are really cut.
std::string Noise(std::size_t size, std::uint32_t seed) {
    std::string s(size, '\0');
    std::uint32_t x = seed;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>((x >> 24) % 64 + 32);
    }
    return s;
}

// The source tree: text, a file of several MiB, an empty file, an empty folder, a Unicode
// name, files of mode 0600 and 0755, times with nanoseconds.
void MakeTree(const ScratchDir& dir) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + " of a text that repeats itself\n";
    dir.Write("src/tree/a.txt", text);
    dir.Write("src/tree/sub/deeper/b.bin", Noise(3'500'000, 7));
    dir.Write("src/tree/sub/empty", "");
    dir.Write("src/tree/sub/x\xc3\xa9\xe2\x82\xac.txt", "unicode\n");
    dir.Write("src/tree/run.sh", "#!/bin/sh\necho hi\n");
    dir.Write("src/tree/secret", "only mine\n");
    fs::create_directories(dir / "src/tree/emptydir");
    ::chmod((dir / "src/tree/run.sh").c_str(), 0755);
    ::chmod((dir / "src/tree/secret").c_str(), 0600);
    SetTime(dir / "src/tree/a.txt", 1'500'000'000, 123'456'700);
    SetTime(dir / "src/tree/sub/deeper/b.bin", 1'000'000'000, 0);
    SetTime(dir / "src/tree/secret", 1'700'000'001, 999'999'900);
}

std::vector<std::string> AllPaths(const std::string& top) {
    std::vector<std::string> out{top};
    for (const auto& e : fs::recursive_directory_iterator(top))
        out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

void Prepare(TSevenZip& w, const ScratchDir& dir, const std::string& archive,
             std::vector<std::string> paths) {
    w.SetArchiveFile(archive);
    w.StoredDirNames = sdRelative;
    w.RootDir = dir / "src";
    w.StoreEmptySubDirs = true;
    w.LiteralFiles = std::move(paths);
    w.OnError = [](Sender, const std::string& name, const std::string& ext, const std::string&,
                   int code) { ADD_FAILURE() << name << ": " << ErrorMessage(code) << " " << ext; };
}

std::string PasswordSwitch(const std::string& password) {
    return " -p" + ShellQuote(password);
}

struct WriteCase {
    const char* what;
    bool store;
    int threads;
    std::uint32_t dictionary; // 0: the level's own
    const char* password;     // "" none
    bool encryptNames;
    bool compressHeader;
};

class SevenZipWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(SevenZipWrite, PeersTestAndExtractTheSameFiles) {
    if (!HaveTool("7z") || !HaveTool("7zz") || !HaveTool("bsdtar"))
        GTEST_SKIP() << "7z, 7zz and bsdtar are needed";
    const WriteCase& c = GetParam();
    ScratchDir dir;
    MakeTree(dir);
    const std::string archive = dir / "w.7z";
    const std::string password = c.password;
    {
        TSevenZip w;
        Prepare(w, dir, archive, AllPaths(dir / "src/tree"));
        if (c.store) w.CompressMethod = cmStore;
        w.NumberOfThreads = c.threads;
        w.DictionarySize = c.dictionary;
        w.CompressHeader = c.compressHeader;
        w.EncryptHeader = c.encryptNames;
        if (!password.empty()) w.SetPassword(password);
        EXPECT_EQ(w.Compress(), 10);
        EXPECT_TRUE(w.CopySuccess);
        EXPECT_EQ(w.WrittenArchive(), archive);
    }
    const std::string q = ShellQuote(archive);
    const std::string pw = password.empty() ? std::string() : PasswordSwitch(password);
    for (const char* tool : {"7z", "7zz"}) {
        SCOPED_TRACE(tool);
        const test::ShellResult t = RunShell(std::string(tool) + " t" + pw + " " + q, dir.Path());
        EXPECT_EQ(t.status, 0) << t.out << t.err;
        EXPECT_NE(t.out.find("Everything is Ok"), std::string::npos) << t.out;
        if (!password.empty()) {
            const test::ShellResult bad =
                RunShell(std::string(tool) + " t -pwrong" + password + " " + q, dir.Path());
            EXPECT_NE(bad.status, 0) << "a wrong password is refused\n" << bad.out;
        }
    }
    const test::ShellResult listed = RunShell("7z l -slt" + pw + " " + q, dir.Path());
    EXPECT_NE(listed.out.find("Path = tree/sub/deeper/b.bin"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Path = tree/emptydir"), std::string::npos);
    if (c.encryptNames) {
        const test::ShellResult hidden = RunShell("7z l " + q, dir.Path());
        EXPECT_NE(hidden.status, 0);
        EXPECT_EQ(hidden.out.find("b.bin"), std::string::npos) << "names need the password";
        EXPECT_EQ(test::ReadFileBytes(archive).find("b\0.\0b\0i\0n", 0, 9), std::string::npos);
    } else if (password.empty()) {
        const test::ShellResult bsd = RunShell("bsdtar -tf " + q, dir.Path());
        EXPECT_EQ(bsd.status, 0) << bsd.err;
        EXPECT_NE(bsd.out.find("tree/sub/deeper/b.bin"), std::string::npos) << bsd.out;
        const test::ShellResult bx =
            RunShell("mkdir bsd && bsdtar -xf " + q + " -C bsd", dir.Path());
        EXPECT_EQ(bx.status, 0) << bx.err;
        EXPECT_TRUE(test::ReadFileBytes(dir / "bsd/tree/sub/deeper/b.bin") ==
                    test::ReadFileBytes(dir / "src/tree/sub/deeper/b.bin"));
    }

    const test::ShellResult x = RunShell("7z x -oout" + pw + " " + q, dir.Path());
    ASSERT_EQ(x.status, 0) << x.out << x.err;
    const auto source = Snapshot(dir / "src");
    const auto back = Snapshot(dir / "out");
    EXPECT_EQ(source.size(), back.size());
    for (const auto& [rel, node] : source) {
        SCOPED_TRACE(rel);
        ASSERT_EQ(back.count(rel), 1u);
        const Node& b = back.at(rel);
        EXPECT_EQ(b.kind, node.kind);
        EXPECT_TRUE(b.data == node.data)
            << "the bytes differ: " << b.data.size() << " back of " << node.data.size();
        EXPECT_EQ(b.mode, node.mode);
        EXPECT_EQ(b.mtime, node.mtime);
        EXPECT_EQ(b.mtimeNs / 100, node.mtimeNs / 100) << "times to 100 ns";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SevenZipWrite,
    testing::Values(WriteCase{"Copy", true, 1, 0, "", false, false},
                    WriteCase{"Lzma2", false, 1, 0, "", false, true},
                    // 1 MiB pieces: the 3.5 MB file is compressed in four pieces at once.
                    WriteCase{"Lzma2Pieces", false, 3, 1u << 18, "", false, true},
                    WriteCase{"Aes", false, 2, 0, "pass word", false, true},
                    WriteCase{"AesCopyNames", true, 1, 0, "p\xc3\xa4ss", true, false},
                    WriteCase{"AesPiecesNames", false, 2, 1u << 18, "pw", true, true}),
    [](const auto& p) { return std::string(p.param.what); });

TEST(SevenZipWriteVolumes, CutAtTheSizeAskedForAndCancelWritesNothing) {
    if (!HaveTool("7z") || !HaveTool("7zz")) GTEST_SKIP() << "7z and 7zz are needed";
    ScratchDir dir;
    dir.Write("src/tree/big", Noise(300'000, 3));
    dir.Write("src/tree/none", "");
    const std::string archive = dir / "v.7z";
    Int64 asked = -1;
    {
        TSevenZip w;
        Prepare(w, dir, archive, AllPaths(dir / "src/tree"));
        w.CompressMethod = cmStore;
        w.OnGetVolumeSize = [&asked](Sender, Int64& size, bool&) {
            asked = size;
            size = 100'000;
        };
        EXPECT_EQ(w.Compress(), 3);
        EXPECT_EQ(w.WrittenArchive(), archive + ".001");
    }
    EXPECT_EQ(asked, 0) << "the question starts at one file";
    EXPECT_FALSE(fs::exists(archive));
    for (const char* part : {".001", ".002", ".003"})
        EXPECT_EQ(fs::file_size(archive + part), 100'000u) << part;
    EXPECT_TRUE(fs::exists(archive + ".004"));
    EXPECT_FALSE(fs::exists(archive + ".005"));
    for (const char* tool : {"7z", "7zz"}) {
        const test::ShellResult t =
            RunShell(std::string(tool) + " t " + ShellQuote(archive + ".001"), dir.Path());
        EXPECT_EQ(t.status, 0) << tool << "\n" << t.out << t.err;
    }
    const test::ShellResult x = RunShell("7z x -oout " + ShellQuote(archive + ".001"), dir.Path());
    ASSERT_EQ(x.status, 0) << x.out;
    EXPECT_TRUE(test::ReadFileBytes(dir / "out/tree/big") ==
                test::ReadFileBytes(dir / "src/tree/big"));
    EXPECT_TRUE(fs::exists(dir / "out/tree/none"));
    EXPECT_EQ(fs::file_size(dir / "out/tree/none"), 0u);

    // A cancelled question writes nothing.
    TSevenZip w;
    Prepare(w, dir, dir / "c.7z", AllPaths(dir / "src/tree"));
    w.OnGetVolumeSize = [](Sender, Int64&, bool& cancel) { cancel = true; };
    EXPECT_EQ(w.Compress(), 0);
    EXPECT_FALSE(fs::exists(dir / "c.7z"));
    EXPECT_FALSE(fs::exists(dir / "c.7z.001"));
}

// The packed streams of an archive as their bytes, in order.
std::vector<std::string> PackedStreams(const std::string& archive, const std::string& password) {
    TFileStream32 in(archive, TFileStream32::kRead);
    sevenzip::TArchive a;
    const sevenzip::TOpenResult r = a.Open(in, 0, [&](bool retry) -> std::optional<std::string> {
        if (retry || password.empty()) return std::nullopt;
        return password;
    });
    EXPECT_EQ(r.Status, sevenzip::TOpenStatus::kOk) << r.Message;
    std::vector<std::string> out;
    if (r.Status != sevenzip::TOpenStatus::kOk) return out;
    const std::string bytes = test::ReadFileBytes(archive);
    for (std::uint32_t i = 0; i < a.Db().PackSizes.size(); ++i)
        out.push_back(bytes.substr(static_cast<std::size_t>(a.PackStreamPosition(i)),
                                   static_cast<std::size_t>(a.Db().PackSizes[i])));
    return out;
}

struct UpdateCase {
    const char* what;
    const char* password;
    bool encryptNames;
};

class SevenZipUpdate : public testing::TestWithParam<UpdateCase> {};

// Adding copies the old folder's packed bytes; deleting from that folder packs its other files
// again and copies the folder of the added file; what was encrypted stays encrypted.
TEST_P(SevenZipUpdate, AddAndDeleteKeepTheOtherEntries) {
    if (!HaveTool("7z")) GTEST_SKIP() << "7z is needed";
    const UpdateCase& c = GetParam();
    const std::string password = c.password;
    ScratchDir dir;
    dir.Write("src/t/one", Noise(50'000, 1));
    dir.Write("src/t/two", "two\n");
    dir.Write("src/t/none", "");
    const std::string archive = dir / "u.7z";
    auto run = [&](TSwitch sw, std::vector<std::string> paths, bool withPassword) {
        TSevenZip w;
        Prepare(w, dir, archive, std::move(paths));
        w.Switch = sw;
        w.NumberOfThreads = 1;
        w.EncryptHeader = c.encryptNames;
        if (withPassword && !password.empty()) w.SetPassword(password);
        // A delete gets the password when it asks for it.
        w.OnGetPassword = [&](Sender, const std::string&, ByteString& pw, TSeedKeyRecord&,
                              TSeedKeyRecord&, bool&) { pw = password; };
        w.OnReplaceFile = [](Sender, const std::string&, const std::string&, TDateTime, TDateTime,
                             Int64, Int64, int, int, bool& replace) { replace = true; };
        w.EntryFilter = [](const std::string& name) { return name == "t\\one"; };
        return w.Compress();
    };
    const std::string pw = password.empty() ? std::string() : PasswordSwitch(password);
    auto tested = [&](const char* step) {
        const test::ShellResult t = RunShell("7z t" + pw + " " + ShellQuote(archive), dir.Path());
        EXPECT_EQ(t.status, 0) << step << "\n" << t.out;
        if (c.encryptNames) {
            const test::ShellResult l = RunShell("7z l " + ShellQuote(archive), dir.Path());
            EXPECT_EQ(l.out.find("t/two"), std::string::npos) << step << ": names stay hidden";
        }
        const test::ShellResult l =
            RunShell("7z l -slt" + pw + " " + ShellQuote(archive), dir.Path());
        // Every file with data is encrypted (folders and empty files have nothing to encrypt).
        for (const char* name : {"t/one", "t/two", "t/three"}) {
            const std::size_t at = l.out.find(std::string("Path = ") + name + "\n");
            if (at == std::string::npos) continue;
            const std::string entry = l.out.substr(at, l.out.find("\n\n", at) - at);
            EXPECT_NE(entry.find(password.empty() ? "Encrypted = -" : "Encrypted = +"),
                      std::string::npos)
                << step << "\n"
                << entry;
        }
        return l.out;
    };

    ASSERT_EQ(
        run(swAdd, {dir / "src/t", dir / "src/t/one", dir / "src/t/two", dir / "src/t/none"}, true),
        4);
    const std::vector<std::string> first = PackedStreams(archive, password);
    ASSERT_EQ(first.size(), 1u);

    dir.Write("src/t/three", Noise(20'000, 3));
    ASSERT_EQ(run(swAdd, {dir / "src/t/three"}, true), 1);
    std::string listing = tested("add");
    const std::vector<std::string> added = PackedStreams(archive, password);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_TRUE(added[0] == first[0]) << "the old folder is copied, not packed again";
    for (const char* name : {"Path = t/one", "Path = t/two", "Path = t/none", "Path = t/three"})
        EXPECT_NE(listing.find(name), std::string::npos) << name;

    ASSERT_EQ(run(swDelete, {}, false), 1);
    listing = tested("delete");
    const std::vector<std::string> left = PackedStreams(archive, password);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(left[0] == added[1]) << "the untouched folder is copied";
    EXPECT_EQ(listing.find("Path = t/one"), std::string::npos);
    const test::ShellResult x = RunShell("7z x -oout" + pw + " " + ShellQuote(archive), dir.Path());
    ASSERT_EQ(x.status, 0) << x.out;
    EXPECT_FALSE(fs::exists(dir / "out/t/one"));
    for (const char* name : {"t/two", "t/none", "t/three"})
        EXPECT_TRUE(test::ReadFileBytes(dir / ("out/" + std::string(name))) ==
                    test::ReadFileBytes(dir / ("src/" + std::string(name))))
            << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, SevenZipUpdate,
                         testing::Values(UpdateCase{"Plain", "", false},
                                         UpdateCase{"Aes", "pw", false},
                                         UpdateCase{"AesNames", "pw", true}),
                         [](const auto& p) { return std::string(p.param.what); });

TEST(SevenZipHeaderWriter, NumbersTakeTheFewestBytes) {
    const struct {
        std::uint64_t value;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x80, 0x80}},
        {0x3FFF, {0xBF, 0xFF}},
        {0x4000, {0xC0, 0x00, 0x40}},
        {0x12345678, {0xF0, 0x78, 0x56, 0x34, 0x12}},
        {std::uint64_t{1} << 56, {0xFF, 0, 0, 0, 0, 0, 0, 0, 1}},
        {~std::uint64_t{0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out;
        sevenzip::PutNumber(out, c.value);
        EXPECT_EQ(out, c.bytes) << std::hex << c.value;
    }
}

} // namespace
} // namespace orvex
