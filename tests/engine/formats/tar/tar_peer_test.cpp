// TARs written by the peers during the run (GNU tar in each of its formats, with long names,
// a volume label and "./" names; bsdtar in its default and GNU forms) are listed with every
// entry under its full name, and extracted to the same bytes, modes and modification times as
// GNU tar extracts them.
#include <gtest/gtest.h>

#include <set>

#include "engine/formats/tar/tar_reader.h"
#include "support/shell_run.h"
#include "tar_test_support.h"

namespace orvex {
namespace {

using namespace tartest;
using test::HaveTool;
using test::RunShell;
using test::ScratchDir;

struct PeerCase {
    const char* what;
    const char* tool;
    // The command, run in the scratch folder, with the tree in "root/tree"; writes x.tar.
    const char* command;
    std::size_t longPath; // 0: none
    bool dotNames;        // the archive holds the tree's contents under "./"
};

class TarPeerArchives : public testing::TestWithParam<PeerCase> {};

TEST_P(TarPeerArchives, ListAndExtractAsGnuTarDoes) {
    const PeerCase& c = GetParam();
    if (!HaveTool(c.tool) || !HaveTool("tar")) GTEST_SKIP() << c.tool << " is needed";
    ScratchDir dir;
    const std::string lp = c.longPath ? LongPath(c.longPath) : std::string();
    MakeTree(dir / "root/tree", lp);
    const test::ShellResult made = RunShell(c.command, dir.Path());
    ASSERT_EQ(made.status, 0) << c.command << "\n" << made.err;
    const std::string archive = dir / "x.tar";

    // What the listing must hold: every file and folder of the tree by its stored name.
    std::set<std::string> expected;
    const std::string base = c.dotNames ? dir / "root/tree" : dir / "root";
    for (const auto& e : fs::recursive_directory_iterator(base)) {
        std::string rel = fs::relative(e.path(), base).string();
        std::replace(rel.begin(), rel.end(), '/', '\\');
        expected.insert(e.is_directory() ? rel + "\\" : rel);
    }
    std::vector<std::string> errors;
    bool ok = false;
    const std::vector<std::string> names = ListNames(archive, &ok, &errors);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    EXPECT_EQ(names.size(), expected.size()) << "an entry listed twice";
    if (!lp.empty()) {
        std::string stored = lp;
        std::replace(stored.begin(), stored.end(), '/', '\\');
        EXPECT_EQ(expected.count(c.dotNames ? stored : "tree\\" + stored), 1u);
    }

    ASSERT_EQ(RunShell("mkdir gnu && tar -xf x.tar -C gnu", dir.Path()).status, 0);
    const ExtractResult r = ExtractAll(archive, dir / "ours");
    EXPECT_TRUE(r.errors.empty()) << Joined(r.errors);
    EXPECT_EQ(r.failed, 0);
    const auto ours = Snapshot(dir / "ours");
    const auto gnu = Snapshot(dir / "gnu");
    EXPECT_EQ(ours.size(), gnu.size());
    for (const auto& [rel, node] : gnu) {
        SCOPED_TRACE(rel);
        ASSERT_EQ(ours.count(rel), 1u);
        const Node& mine = ours.at(rel);
        EXPECT_EQ(mine.kind, node.kind);
        EXPECT_EQ(mine.data, node.data);
        EXPECT_EQ(mine.mode & 0777, node.mode & 0777);
        // GNU tar leaves some folders of other writers' archives with the time it made them;
        // folders are checked against the tree below.
        if (node.kind == 'd') continue;
        EXPECT_EQ(mine.mtime, node.mtime);
        EXPECT_EQ(mine.mtimeNs, node.mtimeNs);
    }
    // The files are the tree's own bytes (not only what GNU tar makes of them).
    const auto source = Snapshot(base);
    for (const auto& [rel, node] : source) {
        ASSERT_EQ(ours.count(rel), 1u) << rel;
        EXPECT_EQ(ours.at(rel).mtime, node.mtime) << rel;
        if (node.kind != 'f') continue;
        EXPECT_EQ(ours.at(rel).data, node.data) << rel;
    }

    // A verify run reads every file whole.
    const ExtractResult v = ExtractAll(archive, dir / "unused", faVerify);
    EXPECT_TRUE(v.errors.empty()) << Joined(v.errors);
    const auto files = std::count_if(source.begin(), source.end(),
                                     [](const auto& n) { return n.second.kind == 'f'; });
    EXPECT_EQ(v.extracted, static_cast<int>(files));
    EXPECT_EQ(v.failed, 0);
}

// Names over 255 bytes where the format holds them; ustar splits a name of 191 bytes between
// prefix and name; v7 keeps names under 100 bytes.
const PeerCase kPeerCases[] = {
    {"gnu", "tar", "tar --format=gnu -cf x.tar -C root tree", 300, false},
    {"ustar", "tar", "tar --format=ustar -cf x.tar -C root tree", 190, false},
    {"posix", "tar", "tar --format=posix -cf x.tar -C root tree", 300, false},
    {"v7", "tar", "tar --format=v7 -cf x.tar -C root tree", 0, false},
    {"gnu_volume_label", "tar", "tar --format=gnu -V 'backup of the tree' -cf x.tar -C root tree",
     300, false},
    {"dot_names", "tar", "tar -cf x.tar -C root/tree .", 300, true},
    {"bsdtar_default", "bsdtar", "bsdtar -cf x.tar -C root tree", 300, false},
    {"bsdtar_gnutar", "bsdtar", "bsdtar --format gnutar -cf x.tar -C root tree", 300, false},
};

INSTANTIATE_TEST_SUITE_P(Peers, TarPeerArchives, testing::ValuesIn(kPeerCases),
                         [](const testing::TestParamInfo<PeerCase>& i) { return i.param.what; });

} // namespace
} // namespace orvex
