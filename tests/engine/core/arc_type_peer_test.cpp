// Detection of archives that the installed archivers write during the test run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/arc_type.h"
#include "platform/disk_manager.h"
#include "support/scratch_dir.h"

namespace orvex {
namespace {

const THeaderTypeState kAny = THeaderTypeState::FromBits(0xFFFFFFFF);

struct PeerCase {
    const char* name;
    std::vector<const char*> tools;
    const char* command; // run in a fresh folder holding a.txt, big.bin and stub.exe
    const char* file;
    TArcType type;
    Int64 start;
    THeaderTypeState state = kAny;
    Int64 adjustment = 0;
};

void PrintTo(const PeerCase& c, std::ostream* os) {
    *os << c.name;
}

const PeerCase kPeerCases[] = {
    {"zip",
     {"zip"},
     "zip -q plain.zip a.txt",
     "plain.zip",
     atZip,
     0,
     {htEnding, htCentral, htLocal}},
    {"zip named jar", {"zip"}, "zip -q plain.jar a.txt", "plain.jar", atJar, 0},
    {"zip -A behind an executable stub",
     {"zip"},
     "zip -q inner.zip a.txt && cat stub.exe inner.zip > sfx.zip && zip -q -A sfx.zip",
     "sfx.zip",
     atZipExe,
     1024,
     {htSfx, htEnding, htCentral, htLocal},
     0},
    {"zip behind a stub, offsets not adjusted",
     {"zip"},
     "zip -q inner.zip a.txt && cat stub.exe inner.zip > sfx.exe",
     "sfx.exe",
     atZipExe,
     1024,
     {htSfx, htEnding, htCentral, htLocal},
     1024},
    {"zip with Zip64 records",
     {"zip"},
     "zip -q -fz z64.zip a.txt",
     "z64.zip",
     atZip,
     0,
     {htEnding, htCentral, htLocal, htLocator, htEnding64}},
    {"zip -s, first volume",
     {"zip"},
     "zip -q -s 64k split.zip big.bin",
     "split.z01",
     atZipMV,
     0,
     {htLocal}},
    {"zip -s, last volume", {"zip"}, "zip -q -s 64k split.zip big.bin", "split.zip", atZipMV, 0},
    {"7z", {"7z"}, "7z a -bd -y t.7z a.txt > /dev/null", "t.7z", at7Zip, 0},
    {"7zz", {"7zz"}, "7zz a -bd -y t.7z a.txt > /dev/null", "t.7z", at7Zip, 0},
    {"tar, GNU", {"tar"}, "tar --format=gnu -cf t.tar a.txt", "t.tar", atTar, 0},
    {"tar, ustar", {"tar"}, "tar --format=ustar -cf t.tar a.txt", "t.tar", atTar, 0},
    {"tar, pax", {"bsdtar"}, "bsdtar --format=pax -cf t.tar a.txt", "t.tar", atTar, 0},
    {"tar behind a volume label",
     {"tar"},
     "tar --format=gnu -V DISK1 -cf t.tar a.txt",
     "t.tar",
     atTar,
     0},
    {"gzip", {"gzip"}, "gzip -c a.txt > a.gz", "a.gz", atGZip, 0},
    {"bzip2", {"bzip2"}, "bzip2 -c a.txt > a.bz2", "a.bz2", atBz2, 0},
    {"arj", {"arj"}, "arj a -y t.arj a.txt > /dev/null", "t.arj", atArj, 0},
    {"lha (jlha)", {"jlha"}, "jlha a t.lzh a.txt > /dev/null 2>&1", "t.lzh", atLha, 0},
    {"cabinet (gcab)", {"gcab"}, "gcab -c t.cab a.txt", "t.cab", atCab, 0},
    {"arc", {"arc"}, "arc a t.arc a.txt > /dev/null", "t.arc", atArc, 0},
    {"uuencode", {"uuencode"}, "uuencode a.txt a.txt > a.uue", "a.uue", atUUE, 0},
    {"mail with a Base64 attachment (mpack)",
     {"mpack"},
     "mpack -s files -o mail.msg big.bin",
     "mail.msg",
     atB64,
     0},
};

bool HaveTool(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// An "MZ" stub of 1024 bytes whose DOS header puts the image end at 1024.
std::string StubExe() {
    std::string s(1024, '\0');
    s[0] = 'M';
    s[1] = 'Z';
    s[4] = 3; // 3 pages, 0 bytes in the last: 3 * 512 - 512
    return s;
}

// Incompressible bytes, so that zip -s has to make several volumes.
std::string NoiseBytes(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 0x9E3779B9u;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

class PeerFiles : public testing::TestWithParam<PeerCase> {};

TEST_P(PeerFiles, DetectedWithTypeAndStart) {
    const PeerCase& c = GetParam();
    for (const char* tool : c.tools)
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    test::ScratchDir dir;
    dir.Write("a.txt", "hello, archive\n");
    dir.Write("big.bin", NoiseBytes(200000));
    dir.Write("stub.exe", StubExe());
    const std::string cmd = "cd '" + dir.Path() + "' && " + c.command;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    const std::string path = dir / c.file;
    TFileStream32 s(path, TFileStream32::kRead);
    ASSERT_TRUE(s.IsOpen()) << path;
    platform::StaticDiskManager fixedDisk;
    const TArcDetection d = GetArcType(s, path, fixedDisk);
    EXPECT_EQ(ArcTypeId(d.ArcType), ArcTypeId(c.type));
    EXPECT_EQ(d.StartOffset, c.start);
    if (!(c.state == kAny)) {
        EXPECT_EQ(d.HeaderState.Bits(), c.state.Bits());
    }
    EXPECT_EQ(d.SfxAdjustment, c.adjustment);
    // A file made just now has a date after the DOS floor.
    EXPECT_GT(d.ArchiveDate, 0x00210020u);
}

INSTANTIATE_TEST_SUITE_P(Archivers, PeerFiles, testing::ValuesIn(kPeerCases),
                         [](const testing::TestParamInfo<PeerCase>& p) {
                             std::string n;
                             for (const char* q = p.param.name; *q; ++q)
                                 n += std::isalnum(static_cast<unsigned char>(*q)) ? *q : '_';
                             return n;
                         });

} // namespace
} // namespace orvex
