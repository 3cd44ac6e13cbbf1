// 7z archives written by the peers during the run (7z and 7zz with each coder, solid and not,
// with and without a compressed or encrypted header, in volumes; bsdtar) are listed with every
// entry under its name and its stored CRC, and extracted to the same bytes, modes and times
// as 7zz extracts them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "sevenzip_test_support.h"
#include "support/shell_run.h"

namespace orvex {
namespace {

using namespace sztest;
using test::HaveTool;
using test::RunShell;
using test::ScratchDir;

struct PeerCase {
    const char* what;
    const char* tool;
    // Run in the scratch folder with the tree in "root/tree"; writes x.7z (or its volumes).
    const char* command;
    const char* archive;  // what we open
    const char* password; // "" when none
    std::size_t bigBytes; // a file of this many random bytes joins the tree
};

class SevenZipPeerArchives : public testing::TestWithParam<PeerCase> {};

TEST_P(SevenZipPeerArchives, ListAndExtractAs7zzDoes) {
    const PeerCase& c = GetParam();
    if (!HaveTool(c.tool) || !HaveTool("7zz")) GTEST_SKIP() << c.tool << " and 7zz are needed";
    ScratchDir dir;
    MakeTree(dir / "root/tree", c.bigBytes);
    const test::ShellResult made = RunShell(c.command, dir.Path());
    ASSERT_EQ(made.status, 0) << c.command << "\n" << made.err;
    const std::string archive = dir / c.archive;

    // Every file and folder of the tree by its stored name, as the catalog takes it.
    std::set<std::string> expected;
    for (const auto& e : fs::recursive_directory_iterator(dir / "root")) {
        std::string rel = fs::relative(e.path(), dir / "root").string();
        std::replace(rel.begin(), rel.end(), '/', '\\');
        expected.insert(e.is_directory() ? rel + "\\" : rel);
    }
    // The method text of every file as 7zz shows it.
    const std::string pw = *c.password ? std::string(" -p") + c.password : std::string();
    const test::ShellResult slt =
        RunShell("7zz l -slt" + pw + " " + test::ShellQuote(archive), dir.Path());
    ASSERT_EQ(slt.status, 0) << slt.err;
    std::map<std::string, std::string> methods;
    {
        std::istringstream lines(slt.out.substr(slt.out.find("----------")));
        std::string line, path;
        while (std::getline(lines, line)) {
            if (line.starts_with("Path = ")) path = line.substr(7);
            if (line.starts_with("Method = ")) methods[path] = line.substr(9);
        }
    }
    const ListResult listed = List(archive, c.password);
    EXPECT_TRUE(listed.ok);
    EXPECT_TRUE(listed.errors.empty()) << Joined(listed.errors);
    std::set<std::string> names;
    for (const Listed& l : listed.entries) {
        names.insert(l.name);
        if (l.name.ends_with("\\")) {
            EXPECT_EQ(l.entry.ExternalAttr & 16, 16) << l.name;
            continue;
        }
        std::string rel = l.name;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        const std::string data = test::ReadFileBytes(dir / ("root/" + rel));
        EXPECT_EQ(l.entry.UnpackedSize, static_cast<Int64>(data.size())) << l.name;
        EXPECT_EQ(l.entry.CRC, Crc32(data.data(), data.size())) << l.name;
        // An empty file has no data to encrypt.
        EXPECT_EQ(l.entry.Encrypted, *c.password != 0 && !data.empty()) << l.name;
        EXPECT_EQ(l.entry.VersionMadeBy, 2560);
        if (!data.empty()) {
            EXPECT_EQ(l.entry.sCompressionMethod, methods["tree/" + rel.substr(5)]) << l.name;
        }
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(listed.entries.size(), expected.size()) << "an entry listed twice";

    // Extraction: as 7zz does it, byte for byte with modes and times.
    const test::ShellResult peer =
        RunShell("7zz x -y -opeer" + pw + " " + test::ShellQuote(archive), dir.Path());
    ASSERT_EQ(peer.status, 0) << peer.err;
    const ExtractResult r = Extract(archive, dir / "ours", c.password);
    EXPECT_TRUE(r.errors.empty()) << Joined(r.errors);
    EXPECT_EQ(r.failed, 0);
    const auto ours = Snapshot(dir / "ours");
    const auto theirs = Snapshot(dir / "peer");
    EXPECT_EQ(ours.size(), theirs.size());
    for (const auto& [rel, node] : theirs) {
        const auto it = ours.find(rel);
        ASSERT_NE(it, ours.end()) << rel << " missing";
        EXPECT_EQ(it->second.kind, node.kind) << rel;
        EXPECT_TRUE(it->second.data == node.data) << rel << " differs";
        EXPECT_EQ(it->second.mode, node.mode) << rel;
        EXPECT_EQ(it->second.mtime, node.mtime) << rel;
        EXPECT_EQ(it->second.mtimeNs, node.mtimeNs) << rel;
    }
    // The tree's own bytes, too (7zz could share a fault with us only by accident).
    EXPECT_EQ(test::ReadFileBytes(dir / "ours/tree/sub/b.bin"), RandomBytes(3000, 7));

    // A test run reads every file and finds them whole.
    const ExtractResult verify = Extract(archive, dir / "unused", c.password, faVerify);
    EXPECT_TRUE(verify.errors.empty()) << Joined(verify.errors);
    EXPECT_EQ(verify.failed, 0);
    EXPECT_EQ(verify.extracted,
              static_cast<int>(std::count_if(theirs.begin(), theirs.end(),
                                             [](const auto& n) { return n.second.kind == 'f'; })));
}

#define SZ(opts) "cd root && 7zz a -bd ../x.7z tree " opts " >/dev/null"
const PeerCase kCases[] = {
    {"lzma2_solid", "7zz", SZ(""), "x.7z", "", 0},
    {"lzma_not_solid", "7zz", SZ("-m0=lzma:d=1m -ms=off"), "x.7z", "", 0},
    {"ppmd", "7zz", SZ("-m0=ppmd:mem=4m:o=8"), "x.7z", "", 0},
    {"bzip2", "7zz", SZ("-m0=bzip2"), "x.7z", "", 0},
    {"deflate", "7zz", SZ("-m0=deflate"), "x.7z", "", 0},
    {"deflate64", "7zz", SZ("-m0=deflate64"), "x.7z", "", 0},
    {"copy", "7zz", SZ("-m0=copy"), "x.7z", "", 0},
    {"bcj", "7zz", SZ("-mf=bcj -m0=lzma2:d=1m"), "x.7z", "", 0},
    {"bcj2", "7zz", SZ("-mf=bcj2"), "x.7z", "", 0},
    {"arm64", "7zz", SZ("-mf=arm64 -m0=lzma2:d=1m"), "x.7z", "", 0},
    {"delta", "7zz", SZ("-mf=delta:4 -m0=lzma:d=1m"), "x.7z", "", 0},
    {"header_not_compressed", "7zz", SZ("-mhc=off"), "x.7z", "", 0},
    {"aes", "7zz", SZ("-pSecret -m0=lzma2:d=1m"), "x.7z", "Secret", 0},
    {"aes_header", "7zz", SZ("-pSecret -mhe=on"), "x.7z", "Secret", 0},
    {"volumes", "7zz", SZ("-v1m -mx=1"), "x.7z.001", "", 2500000},
    {"p7zip_lzma2", "7z", "cd root && 7z a ../x.7z tree -m0=lzma2 >/dev/null", "x.7z", "", 0},
    {"p7zip_aes_header", "7z", "cd root && 7z a ../x.7z tree -pSecret -mhe=on >/dev/null", "x.7z",
     "Secret", 0},
    {"bsdtar", "bsdtar", "cd root && bsdtar --format 7zip -cf ../x.7z tree", "x.7z", "", 0},
};
#undef SZ

INSTANTIATE_TEST_SUITE_P(Peers, SevenZipPeerArchives, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PeerCase>& p) {
                             return std::string(p.param.what);
                         });

} // namespace
} // namespace orvex
