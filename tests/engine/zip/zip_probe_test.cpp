#include "engine/zip/zip_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chunked_stream.h"
#include "support/zip_builder.h"

namespace orvex {
namespace {

using test::ZipBuilder;
using test::ZipLayout;
using EndForm = ZipBuilder::EndForm;

// Where the probe is expected to point.
enum class Want { Central, EndRecord, Zip64End, FirstLocal, Nothing };

struct ProbeCase {
    std::string name;
    ZipLayout zip;
    Want want;
    THeaderTypeState state;
    Int64 adjustment = 0;
    Int64 firstLocal = -1; // expected Records.FirstLocalPos
};

const THeaderTypeState kDir{htEnding, htCentral, htLocal};
const THeaderTypeState kDir64{htEnding, htCentral, htLocal, htLocator, htEnding64};

ZipBuilder TwoFiles() {
    return std::move(ZipBuilder().Add("a.txt", "alpha").Add("dir/b", "beta"));
}

ZipLayout Cut(ZipLayout z, Int64 size) {
    z.bytes.resize(static_cast<std::size_t>(size));
    return z;
}

std::vector<ProbeCase> Cases() {
    std::vector<ProbeCase> c;
    const std::string junk = "0123456789";
    const std::string stub = "MZ" + std::string(998, '\x90');

    ZipLayout z = TwoFiles().Build();
    c.push_back({"plain", z, Want::Central, kDir, 0, 0});

    // Junk put in front of a finished archive: the directory is found from the end record's
    // position and size, and the adjustment corrects every stated offset.
    z = TwoFiles().Prefix(junk).Build();
    c.push_back({"junk prefix", z, Want::Central, kDir, 10, 10});

    // A self-extractor whose writer adjusted the offsets: nothing to correct.
    z = TwoFiles().Prefix(stub, true).Build();
    c.push_back({"adjusted stub", z, Want::Central, kDir, 0, 1000});

    z = TwoFiles().Comment(std::string(1000, 'c')).Build();
    c.push_back({"1000-byte comment", z, Want::Central, kDir, 0, 0});

    // Data after the end record reads as part of the comment area.
    z = TwoFiles().Build();
    z.bytes.insert(z.bytes.end(), 300, 'x');
    c.push_back({"trailing bytes", z, Want::Central, kDir, 0, 0});

    // An end signature too close to the end to hold a record is not the end record.
    z = TwoFiles().Comment(std::string("note PK\x05\x06", 9)).Build();
    c.push_back({"end signature inside the comment tail", z, Want::Central, kDir, 0, 0});

    // The end record is outside the 32 KiB window: only local headers are left.
    z = TwoFiles().Comment(std::string(33000, 'c')).Build();
    c.push_back({"comment longer than the window", z, Want::FirstLocal, {htLocal}, 0, 0});

    z = TwoFiles().End(EndForm::Zip64).Build();
    c.push_back({"Zip64 end record and locator", z, Want::Central, kDir64, 0, 0});

    z = TwoFiles().End(EndForm::Zip64).Prefix(junk).Build();
    c.push_back({"Zip64 behind junk", z, Want::Central, kDir64, 10, 10});

    z = TwoFiles().End(EndForm::Engine64).Build();
    c.push_back({"engine 64-bit end record", z, Want::Central, kDir, 0, 0});

    z = TwoFiles().End(EndForm::Engine64).Prefix(junk).Build();
    c.push_back({"engine 64-bit end record behind junk", z, Want::Central, kDir, 10, 10});

    test::ZipEntrySpec far{"far", "data", {}, {}, true};
    z = ZipBuilder().Add(far).Build();
    c.push_back({"local offset in a Zip64 field", z, Want::Central, kDir, 0, 0});

    // Archives without entries are complete directories.
    z = ZipBuilder().Build();
    c.push_back({"empty archive", z, Want::EndRecord, {htEnding, htCentral}});
    z = ZipBuilder().Comment("nothing here").Prefix(junk).Build();
    c.push_back(
        {"empty archive with comment and prefix", z, Want::EndRecord, {htEnding, htCentral}});
    z = ZipBuilder().End(EndForm::Zip64).Build();
    c.push_back(
        {"empty Zip64 archive", z, Want::Zip64End, {htEnding, htCentral, htLocator, htEnding64}});
    z = ZipBuilder().End(EndForm::Engine64).Build();
    c.push_back({"empty archive, engine end record", z, Want::EndRecord, {htEnding, htCentral}});

    // Without a usable directory the first local header stands in.
    z = TwoFiles().Build();
    z = Cut(z, z.centralPos + 10);
    c.push_back({"truncated in the directory", z, Want::FirstLocal, {htLocal}, 0, 0});
    z = TwoFiles().Prefix(junk).Build();
    z = Cut(z, z.localPos[1] + 5);
    c.push_back({"truncated behind junk", z, Want::FirstLocal, {htLocal}, 0, 10});
    z = TwoFiles().DirSizeDelta(5).Build();
    c.push_back({"wrong directory size", z, Want::FirstLocal, {htLocal}, 0, 0});

    // A split set's first volume: the spanning marker, then local headers.
    z = TwoFiles().Prefix("PK\x07\x08", true).Build();
    z = Cut(z, z.centralPos);
    c.push_back({"spanning marker first", z, Want::FirstLocal, {htLocal}, 0, 4});

    // Enciphered records cannot be read without the header cipher: the end record's counts
    // are unknown, but the "PL" local header is still recognised.
    z = TwoFiles().Encipher().Build();
    c.push_back({"enciphered without the cipher", z, Want::FirstLocal, {htLocal}, 0, 0});

    ZipLayout none;
    const std::string text = "just some text, PK but no records at all\n";
    none.bytes.assign(text.begin(), text.end());
    c.push_back({"no ZIP records", none, Want::Nothing, {}});
    return c;
}

Int64 Expected(const ProbeCase& pc) {
    switch (pc.want) {
    case Want::Central:
        return pc.zip.centralPos;
    case Want::EndRecord:
        return pc.zip.endPos;
    case Want::Zip64End:
        return pc.zip.zip64EndPos;
    case Want::FirstLocal:
        return pc.firstLocal;
    case Want::Nothing:
        return -1;
    }
    return -2;
}

void CheckCase(const ProbeCase& pc, TStream32& s) {
    TZipProbe probe;
    const Int64 pos = probe.GetCentralDirOffset(s, s.Size(), 0);
    EXPECT_EQ(pos, Expected(pc));
    EXPECT_EQ(probe.HeaderState.Bits(), pc.state.Bits());
    EXPECT_EQ(probe.SfxAdjustment, pc.adjustment);
    EXPECT_EQ(probe.Records.FirstLocalPos, pc.firstLocal);
    if (pc.want == Want::Central) {
        EXPECT_EQ(probe.Records.CentralDirPos, pc.zip.centralPos);
        EXPECT_EQ(probe.Records.CentralDirSize, pc.zip.centralSize);
        EXPECT_EQ(probe.Records.EndPos, pc.zip.endPos);
        EXPECT_EQ(probe.Records.Central.zc.FileNameLen, probe.Records.Local.zc.FileNameLen);
    }
}

TEST(ZipProbe, FindsTheDirectoryOrFallsBack) {
    for (const ProbeCase& pc : Cases()) {
        SCOPED_TRACE(pc.name);
        TMemoryStream32 s(pc.zip.bytes);
        CheckCase(pc, s);
    }
}

// The same answers when the stream hands out a few bytes per read.
TEST(ZipProbe, ShortReads) {
    for (const Int64 chunk : {1, 7, 4096}) {
        for (const ProbeCase& pc : Cases()) {
            SCOPED_TRACE(pc.name + " / chunk " + std::to_string(chunk));
            test::ChunkedStream s(pc.zip.bytes, chunk);
            CheckCase(pc, s);
        }
    }
}

TEST(ZipProbe, Zip64CountsComeFromTheZip64Record) {
    const ZipLayout z = TwoFiles().End(EndForm::Zip64).Build();
    TMemoryStream32 s(z.bytes);
    TZipProbe probe;
    ASSERT_EQ(probe.GetCentralDirOffset(s, s.Size(), 0), z.centralPos);
    EXPECT_EQ(probe.Records.TotalEntries, 2);
    EXPECT_EQ(probe.Records.End.TotalEntries, 0xFFFF);
    EXPECT_EQ(probe.Records.End64.EntriesInCentralDirTotal, 2u);
    EXPECT_EQ(probe.Records.Locator.TotalNumberOfDisks, 1u);
}

TEST(ZipProbe, CommentStoreRecordsPositionsAndComment) {
    const ZipLayout z = TwoFiles().Comment("archive comment").Prefix("junk").Build();
    TMemoryStream32 s(z.bytes);
    TZipCommentStore store;
    TZipProbe probe;
    probe.CommentStore = &store;
    ASSERT_EQ(probe.GetCentralDirOffset(s, s.Size(), 0), z.centralPos);
    EXPECT_EQ(store.EndSignature, kSigEnd);
    EXPECT_EQ(store.EndPos, z.endPos);
    EXPECT_EQ(store.CentralDirPos, z.centralPos);
    EXPECT_EQ(store.Comment, "archive comment");
}

// The header cipher hook: with it, enciphered end, central and local records are read.
TEST(ZipProbe, EncipheredRecordsWithTheCipherHook) {
    int runs = 0;
    const TZipHeaderDecipher decipher = [&runs]() -> TZipHeaderCipherRun {
        ++runs;
        auto pos = std::make_shared<std::size_t>(0);
        return [pos](std::uint8_t* data, std::size_t size) {
            test::ToyHeaderCipher(data, size, *pos);
        };
    };
    for (const bool withPrefix : {false, true}) {
        SCOPED_TRACE(withPrefix ? "behind junk" : "plain");
        ZipBuilder b = TwoFiles().Encipher();
        if (withPrefix) b.Prefix("0123456789");
        const ZipLayout z = b.Build();
        TMemoryStream32 s(z.bytes);
        TZipProbe probe;
        probe.DecipherHeader = decipher;
        runs = 0;
        EXPECT_EQ(probe.GetCentralDirOffset(s, s.Size(), 0), z.centralPos);
        EXPECT_EQ(probe.HeaderState.Bits(), kDir.Bits());
        EXPECT_EQ(probe.Records.FirstLocalPos, z.localPos[0]);
        EXPECT_EQ(probe.Records.Local.zc.FileNameLen, 5);
        EXPECT_EQ(probe.Records.Central.zc.UnpackedSize, 5u);
        EXPECT_EQ(runs, 3); // end record, first central header, first local header
    }
}

TEST(ZipProbe, EncipheredCentralHeaderWithoutTheCipher) {
    // A plain end record in front of enciphered headers: the directory is found, but the
    // local-header offset inside the enciphered central header cannot be followed.
    ZipLayout z = TwoFiles().Encipher().Build();
    const ZipLayout plain = TwoFiles().Build();
    std::copy(plain.bytes.begin() + plain.endPos, plain.bytes.end(), z.bytes.begin() + z.endPos);
    TMemoryStream32 s(z.bytes);
    TZipProbe probe;
    EXPECT_EQ(probe.GetCentralDirOffset(s, s.Size(), 0), z.centralPos);
    EXPECT_EQ(probe.HeaderState.Bits(), (THeaderTypeState{htEnding, htCentral}).Bits());
}

// Bytes that end in the middle of a record, or hold nothing, never read past the data.
TEST(ZipProbe, EveryTruncationIsHandled) {
    const ZipLayout z = TwoFiles().End(EndForm::Zip64).Comment("c").Build();
    for (std::size_t n = 0; n <= z.bytes.size(); ++n) {
        std::vector<std::uint8_t> cut(z.bytes.begin(), z.bytes.begin() + n);
        TMemoryStream32 s(cut);
        TZipProbe probe;
        const Int64 pos = probe.GetCentralDirOffset(s, s.Size(), 0);
        if (n < 4) {
            EXPECT_EQ(pos, -1) << n;
        } else if (n < static_cast<std::size_t>(z.endPos) + 22) {
            // A cut before the end record is complete leaves the local headers.
            EXPECT_EQ(pos, 0) << n;
            EXPECT_EQ(probe.HeaderState.Bits(), (THeaderTypeState{htLocal}).Bits()) << n;
        } else {
            EXPECT_EQ(pos, z.centralPos);
        }
    }
}

} // namespace
} // namespace orvex
