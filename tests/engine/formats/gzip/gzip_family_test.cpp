#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "engine/core/crc.h"
#include "engine/formats/format_table.h"
#include "engine/formats/gzip/gzip_family.h"
#include "engine/formats/gzip/gzip_writer.h"
#include "engine/formats/gzip/ungzip.h"
#include "engine/reader/tessel.h"
#include "platform/tempdir.h"
#include "support/sample_data.h"
#include "support/scratch_dir.h"
#include "support/shell_run.h"

namespace orvex {
namespace {

using test::ListNames;
using test::ReadFileBytes;
using test::RunShell;
using test::ScratchDir;

TEST(GzipFamilyNames, TheOneEntryIsABareNameByTheRulesOfItsType) {
    struct Case {
        TArcType type;
        const char* archive;
        std::optional<std::string> stored;
        const char* name;
    };
    const Case cases[] = {
        {atGZip, "/a/b/report.txt.gz", std::nullopt, "report.txt"},
        {atGZip, "/a/archive.tgz", std::nullopt, "archive.tar"},
        {atGZip, "/a/ARCHIVE.TGZ", std::nullopt, "ARCHIVE.tar"},
        {atGZip, "/a/n.tar.Z", std::nullopt, "n.tar"},
        {atGZip, "/a/x.gzip", std::nullopt, "x"},
        {atGZip, "/a/backup_tar.gz", std::nullopt, "backup.tar"},
        {atGZip, "/a/plain.dat", std::nullopt, "plain"},
        {atGZip, "/a/x.gz", std::string("stored.txt"), "stored.txt"},
        {atGZip, "/a/x.gz", std::string("inner.tgz"), "inner.tar"},
        // A stored name never leaves the destination: only its last component counts.
        {atGZip, "/a/x.gz", std::string("../../etc/passwd"), "passwd"},
        {atGZip, "/a/x.gz", std::string("C:\\dir\\evil.txt"), "evil.txt"},
        {atGZip, "/a/x.gz", std::string("/abs/"), "x"},
        {atGZip, "/a/y.tar.gz", std::string(".."), "y.tar"},
        {atBz2, "/a/notes.txt.bz2", std::nullopt, "notes.txt"},
        {atBz2, "/a/b.tbz2", std::nullopt, "b.tar"},
        {atBz2, "/a/c.tbz", std::nullopt, "c.tar"},
        {atBz2, "/a/d.BZIP2", std::nullopt, "d"},
        {atBz2, "/a/e_tar.bz2", std::nullopt, "e_tar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.stored.value_or("-"));
        EXPECT_EQ(SingleFileEntryName(c.type, c.archive, c.stored), c.name);
    }
}

struct Listed {
    bool ok = false;
    std::vector<TCurrentEntry> entries;
};

Listed List(const std::string& path) {
    TTessel t;
    Listed l;
    t.FileSpec = {"*"};
    t.OnRead = [&](Sender s, Int64, int) { l.entries.push_back(s.Entry); };
    t.SetArchiveFile(path);
    l.ok = t.Activate();
    return l;
}

TEST(GzipFamilyList, ListsOneEntryWithTheStoredNameAndTheTrailer) {
    ScratchDir dir;
    // Large enough to be detected, compressible enough that the packed size stays below it.
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "listed text " + std::to_string(i) + "\n";
    dir.Write("orig.txt", text);
    ASSERT_EQ(RunShell("gzip -N -c orig.txt > renamed.gz && bzip2 -c orig.txt > o.tbz2 && "
                       "compress -c orig.txt > old.Z",
                       dir.Path())
                  .status,
              0);
    const Listed gz = List(dir / "renamed.gz");
    ASSERT_TRUE(gz.ok);
    ASSERT_EQ(gz.entries.size(), 1u);
    EXPECT_EQ(gz.entries[0].FileName, "orig.txt");
    EXPECT_EQ(gz.entries[0].UnpackedSize, static_cast<Int64>(text.size()));
    EXPECT_EQ(gz.entries[0].CRC, Crc32(text.data(), text.size()));
    EXPECT_EQ(gz.entries[0].sCompressionMethod, "Deflate");

    const Listed bz = List(dir / "o.tbz2");
    ASSERT_EQ(bz.entries.size(), 1u);
    EXPECT_EQ(bz.entries[0].FileName, "o.tar");

    const Listed z = List(dir / "old.Z");
    ASSERT_EQ(z.entries.size(), 1u);
    EXPECT_EQ(z.entries[0].FileName, "old");
    EXPECT_EQ(z.entries[0].sCompressionMethod, "LzwMAGIC");
}

struct Outcome {
    int count = 0;
    int extracted = 0;
    std::vector<int> codes;
};

Outcome Extract(const std::string& archive, const std::string& dest) {
    Outcome o;
    std::unique_ptr<TDecompressClass> x = DefineDecompressionComponent(DetectArcType(archive));
    if (!x) {
        ADD_FAILURE() << "no extractor for " << archive;
        return o;
    }
    x->OnError = [&o](Sender, const std::string&, const std::string&, const std::string&,
                      int code) { o.codes.push_back(code); };
    x->SetArchiveFile(archive);
    x->ExtractDir = dest;
    x->FileSpec = {"*"};
    o.count = x->Extract();
    o.extracted = x->ExtractedCount;
    return o;
}

TEST(GzipFamilyExtract, WritesWhatThePeerToolsPackedUnderTheListedName) {
    ScratchDir dir;
    const auto data = test::Concat({test::Text(300000, 1), test::Binary(200000, 2)});
    dir.Write("src/payload.bin", std::string(data.begin(), data.end()));
    struct Case {
        const char* make; // writes the archive named in the second field, in the scratch root
        const char* archive;
        const char* name;
    };
    const Case cases[] = {
        {"gzip -N -c src/payload.bin > a.gz", "a.gz", "payload.bin"},
        {"gzip -n -c src/payload.bin > b.tgz", "b.tgz", "b.tar"},
        {"pigz -c src/payload.bin > c.gz", "c.gz", "payload.bin"},
        {"compress -b12 -c src/payload.bin > d.Z", "d.Z", "d"},
        {"pbzip2 -1 -p2 -c src/payload.bin > e.bz2", "e.bz2", "e"},
        {"bzip2 -c src/payload.bin > f.tbz", "f.tbz", "f.tar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.make);
        ASSERT_EQ(RunShell(c.make, dir.Path()).status, 0);
        const std::string out = dir / (std::string("out-") + c.archive);
        const Outcome o = Extract(dir / c.archive, out);
        EXPECT_TRUE(o.codes.empty()) << o.codes[0];
        EXPECT_EQ(o.extracted, 1);
        EXPECT_EQ(ListNames(out), std::vector<std::string>{c.name});
        EXPECT_TRUE(ReadFileBytes(out + "/" + c.name) == std::string(data.begin(), data.end()));
    }
}

// A gzip member with the given FNAME, its data "x\n" stored in one stored deflate block.
std::string GzipWithName(const std::string& name) {
    std::string m = {'\x1f', '\x8b', 8, 8, 0, 0, 0, 0, 0, 3};
    m += name;
    m += '\0';
    m += std::string("\x01\x02\x00\xfd\xff", 5) + "x\n";
    const std::uint32_t crc = Crc32("x\n", 2);
    for (std::uint32_t v : {crc, 2u})
        for (int i = 0; i < 4; ++i)
            m += static_cast<char>(v >> (8 * i));
    return m;
}

TEST(GzipFamilyExtract, AStoredNameWithFoldersStaysInTheDestination) {
    ScratchDir dir;
    dir.Write("a.gz", GzipWithName("../../escaped.txt"));
    const Outcome o = Extract(dir / "a.gz", dir / "out/deeper");
    EXPECT_TRUE(o.codes.empty());
    EXPECT_EQ(ListNames(dir / "out/deeper"), std::vector<std::string>{"escaped.txt"});
    EXPECT_EQ(ListNames(dir.Path()), (std::vector<std::string>{"a.gz", "out"}));
}

TEST(GzipFamilyExtract, DamagedAndUnsupportedFilesFailWithTheirCode) {
    ScratchDir dir;
    dir.Write("one.txt", "first member\n");
    dir.Write("two.txt", "second member\n");
    ASSERT_EQ(
        RunShell("gzip -c one.txt > crc2.gz && gzip -c two.txt >> crc2.gz", dir.Path()).status, 0);
    std::string crc2 = ReadFileBytes(dir / "crc2.gz");
    crc2[crc2.size() - 7] ^= 0x01;
    dir.Write("crc2.gz", crc2);
    std::string cut = ReadFileBytes(dir / "crc2.gz");
    dir.Write("cut.gz", cut.substr(0, cut.size() - 12));
    // Files of 19 bytes or less are not detected as archives at all: these are longer.
    const std::string pad(16, '\0');
    dir.Write("pack.gz", std::string("\x1f\x1e\x00\x00\x00\x05", 6) + "abcdefgh" + pad);
    // Codes 'A', 'B', then 300 while the next free entry is 258.
    dir.Write("bad.Z", std::string("\x1f\x9d\x90\x41\x84\xb0\x04", 7) + pad);
    dir.Write("reserved.Z", std::string("\x1f\x9d\xb0\x41\x00", 5) + pad);
    dir.Write("crypt.gz", std::string("\x1f\x8b\x08\x20\0\0\0\0\0\x03", 10) + "zzzzzzzzzz" + pad);
    struct Case {
        const char* archive;
        int code;
    };
    const Case cases[] = {
        {"crc2.gz", kErrCrc},  {"cut.gz", kErrDecompression}, {"pack.gz", kErrUnsupportedMethod},
        {"bad.Z", 25146},      // "Corrupt input"
        {"reserved.Z", 25144}, // "Incomplete code set"
        {"crypt.gz", 25290},   // "Password protected"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const Outcome o = Extract(dir / c.archive, dir / (std::string("out-") + c.archive));
        EXPECT_EQ(o.codes, std::vector<int>{c.code});
        EXPECT_EQ(o.extracted, 0);
    }
}

TEST(GzipFamilyExtract, RefusesToWriteOverTheArchiveItself) {
    ScratchDir dir;
    dir.Write("plain", "x");
    ASSERT_EQ(RunShell("gzip -n -c plain > same && rm plain", dir.Path()).status, 0);
    const std::string before = ReadFileBytes(dir / "same");
    const Outcome o = Extract(dir / "same", dir.Path());
    EXPECT_EQ(o.codes, std::vector<int>{kErrSameFile});
    EXPECT_EQ(ReadFileBytes(dir / "same"), before);
}

struct Written {
    int count = 0;
    int failed = 0;
    std::vector<int> codes;
};

Written Write(TArcType type, const std::string& archive, const std::vector<std::string>& files) {
    std::unique_ptr<TCompressClass> w = DefineCompressComponent(type);
    Written r;
    w->OnError = [&r](Sender, const std::string&, const std::string&, const std::string&,
                      int code) { r.codes.push_back(code); };
    w->SetArchiveFile(archive);
    w->DefaultExt.clear();
    w->LiteralFiles = files;
    w->StoredDirNames = sdNone;
    w->Switch = swAdd;
    w->OnReplaceFile = [](Sender, const std::string&, const std::string&, TDateTime, TDateTime,
                          Int64, Int64, int, int, bool& Replace) { Replace = true; };
    r.count = w->Compress();
    r.failed = w->FailedCount;
    return r;
}

TEST(GzipFamilyWrite, WritesOneFileThatThePeerToolsRead) {
    ScratchDir dir;
    const auto data = test::Text(200000, 4);
    dir.Write("in/data.txt", std::string(data.begin(), data.end()));
    dir.Write("in/empty.txt", "");
    dir.Write("in/other.txt", "other");
    struct Case {
        TArcType type;
        const char* archive;
        const char* file;
        const char* check;
    };
    const Case cases[] = {
        {atGZip, "w.gz", "in/data.txt", "gzip -t w.gz && gzip -dc w.gz > out"},
        {atGZip, "e.gz", "in/empty.txt", "gzip -t e.gz && gzip -dc e.gz > out"},
        {atBz2, "w.bz2", "in/data.txt", "bzip2 -t w.bz2 && bzip2 -dc w.bz2 > out"},
        {atBz2, "e.bz2", "in/empty.txt", "bzip2 -t e.bz2 && bzip2 -dc e.bz2 > out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const Written r = Write(c.type, dir / c.archive, {dir / c.file});
        EXPECT_EQ(r.count, 1);
        EXPECT_TRUE(r.codes.empty());
        ASSERT_EQ(RunShell(c.check, dir.Path()).status, 0);
        EXPECT_EQ(ReadFileBytes(dir / "out"), ReadFileBytes(dir / c.file));
    }
    // gzip keeps the file's name in the header.
    ASSERT_EQ(RunShell("gzip -dN w.gz", dir.Path()).status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "data.txt"), ReadFileBytes(dir / "in/data.txt"));

    // A second file has no place in a gzip file: it is reported and left out.
    const Written two = Write(atGZip, dir / "two.gz", {dir / "in/data.txt", dir / "in/other.txt"});
    EXPECT_EQ(two.count, 1);
    EXPECT_EQ(two.failed, 1);
    EXPECT_EQ(two.codes, std::vector<int>{kErrBadType});
    EXPECT_EQ(RunShell("gzip -t two.gz", dir.Path()).status, 0);
}

} // namespace
} // namespace orvex

namespace orvex {
namespace {

struct NestedCase {
    const char* make; // writes the archive from the folder src
    const char* archive;
};

const NestedCase kNested[] = {
    {"tar czf t.tgz src", "t.tgz"},
    {"tar cf - src | gzip -c > t.tar.gz", "t.tar.gz"},
    {"tar cjf t.tbz2 src", "t.tbz2"},
    {"tar cf - src | pbzip2 -1 -p2 -c > t.tar.bz2", "t.tar.bz2"},
    {"tar cf - src | compress -c > t.tar.Z", "t.tar.Z"},
};

void MakeSource(const ScratchDir& dir) {
    const auto big = test::Text(300000, 8);
    dir.Write("src/a.txt", "one\n");
    dir.Write("src/d/b.txt", std::string(big.begin(), big.end()));
}

TEST(GzipFamilyNestedTar, ListsAndExtractsTheMembersOfACompressedTar) {
    ScratchDir dir;
    MakeSource(dir);
    for (const NestedCase& c : kNested) {
        SCOPED_TRACE(c.make);
        ASSERT_EQ(RunShell(c.make, dir.Path()).status, 0);
        const Listed l = List(dir / c.archive);
        ASSERT_TRUE(l.ok);
        std::vector<std::string> names;
        for (const TCurrentEntry& e : l.entries)
            names.push_back(e.FileName);
        // Folders are listed only with ShowEmptyDirs; the order is the TAR's.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"src\\a.txt", "src\\d\\b.txt"}));

        const std::string out = dir / (std::string("out-") + c.archive);
        const Outcome o = Extract(dir / c.archive, out);
        EXPECT_TRUE(o.codes.empty());
        EXPECT_EQ(o.extracted, 2);
        EXPECT_EQ(ReadFileBytes(out + "/src/a.txt"), "one\n");
        EXPECT_EQ(ReadFileBytes(out + "/src/d/b.txt"), ReadFileBytes(dir / "src/d/b.txt"));
    }
}

TEST(GzipFamilyNestedTar, WithoutNestedMembersTheTarIsTheOneEntry) {
    ScratchDir dir;
    MakeSource(dir);
    ASSERT_EQ(RunShell("tar cf t.tar src && gzip -n -c t.tar > t.tgz", dir.Path()).status, 0);
    TTessel t;
    std::vector<std::string> names;
    t.FileSpec = {"*"};
    t.NestedTarMembers = false;
    t.OnRead = [&](Sender s, Int64, int) { names.push_back(s.Entry.FileName); };
    t.SetArchiveFile(dir / "t.tgz");
    ASSERT_TRUE(t.Activate());
    EXPECT_EQ(names, std::vector<std::string>{"t.tar"});

    // Extracting it asks whether to take the TAR apart; without a handler the entry fails.
    enum class Answer { kNoHandler, kWhole, kMembers };
    struct Case {
        Answer answer;
        std::vector<int> codes;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {Answer::kNoHandler, {kErrEventMissing}, {}},
        {Answer::kWhole, {}, {"t.tar"}},
        {Answer::kMembers, {}, {"src"}},
    };
    const std::string temp = platform::ResolveTempDir({});
    const std::vector<std::string> tempBefore = ListNames(temp);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        const std::string out = dir / ("out" + std::to_string(static_cast<int>(c.answer)));
        TUnGZip x;
        std::vector<int> codes;
        std::vector<std::string> asked;
        x.OnError = [&](Sender, const std::string&, const std::string&, const std::string&,
                        int code) { codes.push_back(code); };
        if (c.answer != Answer::kNoHandler) {
            x.OnNestedTarFile = [&](Sender, const std::string& name, bool& doUnTar) {
                asked.push_back(name);
                doUnTar = c.answer == Answer::kMembers;
            };
        }
        x.SetArchiveFile(dir / "t.tgz");
        x.ExtractDir = out;
        x.FileSpec = {"t.tar"}; // the entry as listed
        x.NestedTarMembers = false;
        x.Extract();
        EXPECT_EQ(codes, c.codes);
        if (c.answer != Answer::kNoHandler) {
            EXPECT_EQ(asked, std::vector<std::string>{"t.tar"});
        }
        EXPECT_EQ(ListNames(out), c.written);
        if (c.answer == Answer::kWhole) {
            EXPECT_TRUE(ReadFileBytes(out + "/t.tar") == ReadFileBytes(dir / "t.tar"));
        }
        if (c.answer == Answer::kMembers) {
            EXPECT_TRUE(ReadFileBytes(out + "/src/d/b.txt") == ReadFileBytes(dir / "src/d/b.txt"));
        }
        // The temporary copy of the TAR is gone.
        EXPECT_EQ(ListNames(temp), tempBefore);
    }
}

TEST(GzipFamilyNestedTar, ADamagedTrailerAfterTheMembersIsReported) {
    ScratchDir dir;
    MakeSource(dir);
    ASSERT_EQ(RunShell("tar czf t.tgz src", dir.Path()).status, 0);
    std::string bytes = ReadFileBytes(dir / "t.tgz");
    bytes[bytes.size() - 8] ^= 0x01; // the CRC-32 of the member
    dir.Write("t.tgz", bytes);
    const Outcome o = Extract(dir / "t.tgz", dir / "out");
    EXPECT_EQ(o.codes, std::vector<int>{kErrCrc});
}

} // namespace
} // namespace orvex
