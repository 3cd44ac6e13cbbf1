// The TAR writers: what TTar, TTarGZ and TTarBZ write passes GNU tar and bsdtar and extracts
// with GNU tar to the same bytes, modes and times (names of 1,000 bytes, empty files and
// folders, sizes on and off the block boundary); adding, deleting and renaming in a GNU tar
// archive keep every other entry's bytes, and a rename to a long name writes a long-name record.
#include "engine/formats/tar/tar_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "engine/formats/tar/tar_reader.h"
#include "support/shell_run.h"
#include "tar_test_support.h"

namespace orvex {
namespace {

using namespace tartest;
using test::HaveTool;
using test::RunShell;
using test::ScratchDir;

void Prepare(TTar& w, const ScratchDir& dir, const std::string& archive,
             std::vector<std::string> paths) {
    w.SetArchiveFile(archive);
    w.StoredDirNames = sdRelative;
    w.RootDir = dir / "src";
    w.StoreEmptySubDirs = true;
    w.LiteralFiles = std::move(paths);
    w.OnError = [](Sender, const std::string& name, const std::string& ext, const std::string&,
                   int code) { ADD_FAILURE() << name << ": " << ErrorMessage(code) << " " << ext; };
}

// Every file and folder below top, as disk paths.
std::vector<std::string> AllPaths(const std::string& top) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(top))
        out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Each entry's records as stored (long names, pax, header, data and padding), by stored name.
std::map<std::string, std::string> RawEntries(const std::string& archive) {
    const std::string bytes = test::ReadFileBytes(archive);
    TFileStream32 in(archive, TFileStream32::kRead);
    tar::TTarReader r(in);
    std::map<std::string, std::string> out;
    while (r.Next() == tar::TTarReader::TStep::Entry) {
        const tar::TTarEntry& e = r.Current();
        out[e.Name] = bytes.substr(static_cast<std::size_t>(e.HeaderOffset),
                                   static_cast<std::size_t>(e.End() - e.HeaderOffset));
    }
    EXPECT_TRUE(r.Error().empty()) << r.Error();
    return out;
}

struct WriterCase {
    const char* what;
    TArcType type;
    const char* extension;
    const char* gnuFlag; // how GNU tar reads it
};

class TarWriterRoundTrip : public testing::TestWithParam<WriterCase> {};

TEST_P(TarWriterRoundTrip, PeersAcceptItAndGnuTarExtractsTheSameFiles) {
    if (!HaveTool("tar") || !HaveTool("bsdtar")) GTEST_SKIP() << "tar and bsdtar are needed";
    const WriterCase& c = GetParam();
    ScratchDir dir;
    const std::string lp = LongPath(1000);
    MakeTree(dir / "src/tree", lp);
    WriteBytes(dir / "src/tree/block", std::string(512, 'b'));
    WriteBytes(dir / "src/tree/block+1", std::string(513, 'c'));
    ::chmod((dir / "src/tree/block").c_str(), 0600);
    const std::string archive = dir / (std::string("w.") + c.extension);
    {
        std::unique_ptr<TTar> w;
        if (c.type == atTarGz)
            w = std::make_unique<TTarGZ>();
        else if (c.type == atTarBz)
            w = std::make_unique<TTarBZ>();
        else
            w = std::make_unique<TTar>();
        std::vector<std::string> paths = AllPaths(dir / "src/tree");
        paths.insert(paths.begin(), dir / "src/tree");
        Prepare(*w, dir, archive, paths);
        EXPECT_EQ(w->Compress(), static_cast<int>(paths.size()));
        EXPECT_EQ(w->WrittenArchive(), archive) << "the name asked for is kept";
    }
    const std::string flag = c.gnuFlag;
    const test::ShellResult listed =
        RunShell("tar " + flag + "tvf " + test::ShellQuote(archive), dir.Path());
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(listed.err.empty()) << listed.err;
    const test::ShellResult bsd = RunShell("bsdtar -tf " + test::ShellQuote(archive), dir.Path());
    EXPECT_EQ(bsd.status, 0) << bsd.err;
    EXPECT_NE(bsd.out.find("tree/" + lp + "\n"), std::string::npos) << "the 1,000-byte name";
    EXPECT_NE(bsd.out.find("tree/emptydir/\n"), std::string::npos);

    ASSERT_EQ(RunShell("mkdir gnu && tar " + flag + "xf " + test::ShellQuote(archive) + " -C gnu",
                       dir.Path())
                  .status,
              0);
    const auto source = Snapshot(dir / "src");
    const auto gnu = Snapshot(dir / "gnu");
    EXPECT_EQ(source.size(), gnu.size());
    for (const auto& [rel, node] : source) {
        SCOPED_TRACE(rel);
        ASSERT_EQ(gnu.count(rel), 1u);
        const Node& back = gnu.at(rel);
        EXPECT_EQ(back.kind, node.kind);
        EXPECT_EQ(back.data, node.data);
        // The source's own permission bits are stored (not a fixed 0444).
        EXPECT_EQ(back.mode & 0777, node.mode & 0777);
        EXPECT_EQ(back.mtime, node.mtime) << "whole seconds are stored";
    }
    if (c.type != atTar) return;
    // The plain TAR: ends with two zero blocks, in whole records of 10240 bytes; our own
    // extraction gives the same tree.
    const std::string bytes = test::ReadFileBytes(archive);
    EXPECT_EQ(bytes.size() % 10240, 0u);
    EXPECT_EQ(bytes.substr(bytes.size() - 1024), std::string(1024, '\0'));
    const ExtractResult r = ExtractAll(archive, dir / "ours");
    EXPECT_TRUE(r.errors.empty()) << Joined(r.errors);
    const auto ours = Snapshot(dir / "ours");
    EXPECT_EQ(ours.size(), gnu.size());
    for (const auto& [rel, node] : gnu)
        EXPECT_TRUE(ours.count(rel) == 1 && ours.at(rel) == node) << rel;
}

const WriterCase kWriterCases[] = {
    {"tar", atTar, "tar", "-"},
    {"tgz", atTarGz, "tar.gz", "-z"},
    {"tbz", atTarBz, "tar.bz2", "-j"},
};

INSTANTIATE_TEST_SUITE_P(Writers, TarWriterRoundTrip, testing::ValuesIn(kWriterCases),
                         [](const testing::TestParamInfo<WriterCase>& i) { return i.param.what; });

// A GNU tar archive (pax records for the long name) changed by TTar.
class TarWriterUpdates : public testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("tar")) GTEST_SKIP() << "tar is needed";
        MakeTree(dir_ / "src/tree", LongPath(300));
        ASSERT_EQ(RunShell("tar --format=posix -cf u.tar -C src tree", dir_.Path()).status, 0);
        archive_ = dir_ / "u.tar";
        before_ = RawEntries(archive_);
        ASSERT_GT(before_.size(), 5u);
    }
    // The entries of before_ other than those named are in the archive byte for byte.
    void ExpectOthersKept(const std::set<std::string>& except) {
        const auto after = RawEntries(archive_);
        for (const auto& [name, raw] : before_) {
            if (except.count(name)) continue;
            ASSERT_EQ(after.count(name), 1u) << name;
            EXPECT_EQ(after.at(name), raw) << name;
        }
        const test::ShellResult t = RunShell("tar -tf u.tar", dir_.Path());
        EXPECT_EQ(t.status, 0) << t.err;
    }

    ScratchDir dir_;
    std::string archive_;
    std::map<std::string, std::string> before_;
};

TEST_F(TarWriterUpdates, AddKeepsEveryOtherEntry) {
    WriteBytes(dir_ / "src/tree/new.txt", "a new file\n");
    TTar w;
    Prepare(w, dir_, archive_, {dir_ / "src/tree/new.txt"});
    ASSERT_EQ(w.Compress(), 1);
    ExpectOthersKept({});
    const auto after = RawEntries(archive_);
    EXPECT_EQ(after.size(), before_.size() + 1);
    ASSERT_EQ(RunShell("mkdir x && tar -xf u.tar -C x", dir_.Path()).status, 0);
    EXPECT_EQ(test::ReadFileBytes(dir_ / "x/tree/new.txt"), "a new file\n");
}

TEST_F(TarWriterUpdates, DeleteKeepsEveryOtherEntry) {
    TTar w;
    w.SetArchiveFile(archive_);
    w.Switch = swDelete;
    w.EntryFilter = [](const std::string& name) { return name == "tree\\a.txt"; };
    ASSERT_EQ(w.Compress(), 1);
    ExpectOthersKept({"tree/a.txt"});
    EXPECT_EQ(RawEntries(archive_).count("tree/a.txt"), 0u);
    EXPECT_EQ(RawEntries(archive_).size(), before_.size() - 1);
}

TEST_F(TarWriterUpdates, RenameToALongNameWritesALongNameRecordAndKeepsTheData) {
    const std::string longName(150, 'r');
    WriteBytes(dir_ / "src/tree/a.txt", "the new a.txt\n");
    TTar w;
    Prepare(w, dir_, archive_, {dir_ / "src/tree/a.txt"});
    w.OnReplaceFile = [](Sender, const std::string&, const std::string&, TDateTime, TDateTime,
                         Int64, Int64, int, int, bool& replace) { replace = false; };
    w.OnRenameDupeFile = [&](Sender, const std::string&, std::string& name, bool& rename) {
        name = longName;
        rename = true;
    };
    ASSERT_EQ(w.Compress(), 1);
    ExpectOthersKept({"tree/a.txt"});

    TFileStream32 in(archive_, TFileStream32::kRead);
    tar::TTarReader r(in);
    bool found = false;
    const std::string bytes = test::ReadFileBytes(archive_);
    while (r.Next() == tar::TTarReader::TStep::Entry) {
        const tar::TTarEntry& e = r.Current();
        if (e.Name != "tree/" + longName) continue;
        found = true;
        // A long-name record before the header (after the pax record GNU tar wrote for the
        // times, which stays); the data as it was.
        const std::string records =
            bytes.substr(static_cast<std::size_t>(e.HeaderOffset),
                         static_cast<std::size_t>(e.OwnHeaderOffset - e.HeaderOffset));
        const std::size_t at = records.find("././@LongLink");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(at % 512, 0u);
        EXPECT_EQ(records[at + 156], 'L');
        EXPECT_FALSE(e.HasPax && std::any_of(e.Pax.begin(), e.Pax.end(),
                                             [](const auto& p) { return p.first == "path"; }));
        std::string data(static_cast<std::size_t>(e.Size), '\0');
        ASSERT_EQ(r.ReadData(data.data(), e.Size), e.Size);
        EXPECT_EQ(data, "hello, tar\n");
    }
    EXPECT_TRUE(found);
    const test::ShellResult t = RunShell("tar -tf u.tar", dir_.Path());
    EXPECT_NE(t.out.find("tree/" + longName + "\n"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("tree/a.txt\n"), std::string::npos) << t.out;
}

// An archive whose walk stops at a damaged header is not rewritten: what follows would be lost.
TEST(TarWriterDamage, ADamagedArchiveIsLeftAsItWas) {
    ScratchDir dir;
    MakeTree(dir / "src/tree", {});
    ASSERT_EQ(RunShell("tar --format=gnu -cf d.tar -C src tree", dir.Path()).status, 0);
    std::string bytes = test::ReadFileBytes(dir / "d.tar");
    Int64 third = 0; // the header of the third entry
    {
        TFileStream32 in(dir / "d.tar", TFileStream32::kRead);
        tar::TTarReader r(in);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(r.Next(), tar::TTarReader::TStep::Entry);
        third = r.Current().OwnHeaderOffset;
    }
    bytes[static_cast<std::size_t>(third) + 3] ^= 0x20;
    dir.Write("d.tar", bytes);
    WriteBytes(dir / "src/tree/new.txt", "n");
    TTar w;
    Prepare(w, dir, dir / "d.tar", {dir / "src/tree/new.txt"});
    std::vector<int> codes;
    w.OnError = [&](Sender, const std::string&, const std::string&, const std::string&, int code) {
        codes.push_back(code);
    };
    EXPECT_EQ(w.Compress(), 0);
    EXPECT_EQ(test::ReadFileBytes(dir / "d.tar"), bytes);
    EXPECT_FALSE(codes.empty());
}

} // namespace
} // namespace orvex
