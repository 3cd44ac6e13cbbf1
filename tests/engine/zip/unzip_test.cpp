// ZIP extraction: archives written by zip and 7z during the run come out byte for byte with
// their dates and permission bits; archives built here field by field check names that try
// to leave the destination, damaged entries, and the decisions taken per entry.
#include "engine/zip/unzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/crc.h"
#include "platform/datetime.h"
#include "support/chunked_stream.h"
#include "support/scratch_dir.h"
#include "support/zlib_oracle.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::ListNames;
using test::ReadFileBytes;
using test::ScratchDir;

// Every local and central header that BuildZip writes carries this one DOS date-time value, so no
// entry's date depends on the clock of the run.
constexpr DWord kDosDate = 0x5A6B6000; // 2025-03-11 12:00:00

// ---- a ZIP writer for the tests: each field as chosen ----

std::string Deflate(const std::string& data, int level = 6) {
    // Produces the bytes a method-8 entry holds, at the given zlib level (6 by default); BuildZip
    // calls this for any member with method 8 that has no packed override.
    const test::ZlibDeflated z = test::ZlibDeflateRaw(data.data(), data.size(), level);
    return std::string(z.out.begin(), z.out.end());
}

// One entry as BuildZip should write it; every optional field left empty is derived from name and
// data, so a test only sets the fields it wants to falsify.
struct Member {
    std::string name;
    std::string data;
    // Method 0 with no packed override stores the data bytes as they are.
    Word method = 0; // 8: deflated here; anything else: the packed bytes are the data
    Word flags = 0;
    // The Unix mode goes in the upper 16 bits of the external attributes; the default marks a
    // regular file with mode 644, and tests use 0040755 for folders and 0120777 for links.
    DWord externalAttr = 0100644u << 16;
    Word madeBy = 0x031E; // Unix
    // When empty, BuildZip takes the CRC-32 of data; a set value goes into both headers and the
    // descriptor unchecked.
    std::optional<DWord> crc{};
    // When empty, the data's length; setting it lets the declared size disagree with what the
    // packed bytes decode to.
    std::optional<DWord> unpacked{};
    // Only the local header uses this name; the central record always carries name.
    std::optional<std::string> localName{};
    bool descriptor = false; // local CRC and sizes 0, a descriptor after the data
    // Replaces the packed bytes whatever the method, so undecodable, truncated or enciphered bytes
    // can be placed under a valid-looking header.
    std::optional<std::string> packed{};
    std::string extra{}; // in both headers
};

// Bytes placed before the first local header, and whether the directory offset and the local
// offsets written into the archive include their length.
struct Layout {
    std::string prefix;
    // False writes the directory offset as if the archive began after the prefix.
    bool dirOffsetCountsPrefix = true;
    bool localOffsetsCountPrefix = true;
};

// ZIP fields are little-endian: the low byte is appended first.
void Put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// A 32-bit value is two 16-bit halves, low half first; 0x04034B50 comes out as the bytes
// "PK\x03\x04".
void Put32(std::string& s, DWord v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Writes each member's local header, data and optional descriptor in order while collecting its
// central record in dir, then appends the directory and an end record; with no members the result
// is the prefix plus an end record alone.
std::string BuildZip(const std::vector<Member>& members, const Layout& layout = {}) {
    std::string z = layout.prefix, dir;
    const DWord pre = static_cast<DWord>(layout.prefix.size());
    for (const Member& m : members) {
        // A packed override wins over the method; otherwise method 8 deflates the data and any
        // other method copies it unchanged, so method 14 or 99 members carry their raw data unless
        // packed is set.
        const std::string packed = m.packed ? *m.packed : m.method == 8 ? Deflate(m.data) : m.data;
        const DWord crc = m.crc ? *m.crc : Crc32(m.data.data(), m.data.size());
        const DWord usize = m.unpacked ? *m.unpacked : static_cast<DWord>(m.data.size());
        const DWord psize = static_cast<DWord>(packed.size());
        // Bit 3 of the general purpose flags announces a data descriptor; OR-ing it in keeps any
        // flags the member already has, such as bit 0 for encryption.
        const Word flags = static_cast<Word>(m.flags | (m.descriptor ? 8 : 0));
        const std::string& lname = m.localName ? *m.localName : m.name;
        // The offset of this local header, taken before it is written; with a 20000-byte prefix
        // that the local offsets do not count, the first entry is recorded at 0 rather than 20000.
        const DWord at = static_cast<DWord>(z.size()) - (layout.localOffsetsCountPrefix ? 0 : pre);
        Put32(z, 0x04034B50), Put16(z, 20), Put16(z, flags), Put16(z, m.method);
        // With a descriptor the local CRC and both sizes are written as zero and the real values
        // follow the data.
        Put32(z, kDosDate), Put32(z, m.descriptor ? 0 : crc), Put32(z, m.descriptor ? 0 : psize);
        Put32(z, m.descriptor ? 0 : usize), Put16(z, static_cast<unsigned>(lname.size()));
        Put16(z, static_cast<unsigned>(m.extra.size()));
        z += lname + m.extra + packed;
        // The descriptor carries its signature and 32-bit CRC and sizes; the central record below
        // still holds the real values.
        if (m.descriptor) Put32(z, 0x08074B50), Put32(z, crc), Put32(z, psize), Put32(z, usize);
        // The central record starts here: made-by host and version, version needed, the same
        // flags, method and date as the local header.
        Put32(dir, 0x02014B50), Put16(dir, m.madeBy), Put16(dir, 20), Put16(dir, flags);
        Put16(dir, m.method), Put32(dir, kDosDate), Put32(dir, crc), Put32(dir, psize);
        Put32(dir, usize), Put16(dir, static_cast<unsigned>(m.name.size()));
        // Extra length followed by zero comment length, disk number start and internal attributes,
        // so each central record is exactly 46 bytes plus name and extra.
        Put16(dir, static_cast<unsigned>(m.extra.size())), Put16(dir, 0), Put16(dir, 0);
        // External attributes and then the local header offset land at bytes 38 and 42 of the
        // central record, the positions Poke and GlueBehind address.
        Put16(dir, 0), Put32(dir, m.externalAttr), Put32(dir, at);
        dir += m.name + m.extra;
    }
    // Taken after every local entry is written, so the directory starts right where the data ends
    // unless the prefix is discounted.
    const DWord dirAt = static_cast<DWord>(z.size()) - (layout.dirOffsetCountsPrefix ? 0 : pre);
    z += dir;
    // End record: signature, this disk 0 and the directory's disk 0, then the entry count twice,
    // once for this disk and once for the whole archive.
    Put32(z, 0x06054B50), Put16(z, 0), Put16(z, 0);
    Put16(z, static_cast<unsigned>(members.size())),
        Put16(z, static_cast<unsigned>(members.size()));
    // Directory size, directory offset and a zero comment length close the 22-byte end record; the
    // end record's directory offset sits 16 bytes in, where GlueBehind reads it.
    Put32(z, static_cast<DWord>(dir.size())), Put32(z, dirAt), Put16(z, 0);
    return z;
}

// The WinZip AES extra field.
std::string AesExtra(Word vendorVersion, Word method, Byte strength = 3) {
    // Header id 0x9901 and data size 7 make an 11-byte field: version, vendor id, one strength
    // byte and the method the data is really packed with.
    std::string e;
    Put16(e, 0x9901), Put16(e, 7), Put16(e, vendorVersion), Put16(e, 0x4541);
    e += static_cast<char>(strength);
    Put16(e, method);
    return e;
}

// ---- running an extraction ----

struct ErrorItem {
    // file is the entry name the error handler reports, ext the extra text passed with it; code is
    // compared against fixed numbers in the tests.
    std::string file, ext;
    int code;
};

// What one extraction reported: the return value, the failed and extracted counters and every
// error in the order it was raised.
struct Outcome {
    int count = 0;
    int failed = 0;
    int extracted = 0;
    std::vector<ErrorItem> errors;
    bool corruptHeader = false;
    // The error codes alone, in report order, so a test can compare the whole sequence with one
    // vector.
    std::vector<int> Codes() const {
        std::vector<int> c;
        for (const ErrorItem& e : errors)
            c.push_back(e.code);
        return c;
    }
};

using Setup = std::function<void(TUnZip&)>;

// Builds a TUnZip with the defaults every test shares, lets setup change any of them, runs the
// extraction and copies the counters out afterwards.
Outcome ExtractZip(const std::string& archive, const std::string& dest, const Setup& setup = {},
                   TFileAccessMethod target = faFile) {
    Outcome o;
    TUnZip u;
    // Collects every error instead of stopping at the first, so a test sees each refused entry.
    u.OnError = [&o](Sender, const std::string& f, const std::string& ext, const std::string&,
                     int code) {
        o.errors.push_back({f, ext, code});
    };
    u.SetArchiveFile(archive);
    u.ExtractDir = dest;
    // The wildcard selects every entry in the archive.
    u.FileSpec = {"*"};
    u.CreateStoredDirs = true;
    // Cancels whenever the asked-for volume does not exist; an existing volume is accepted by
    // leaving cancel as it came.
    u.OnNextVolume = [](Sender, std::string&, int, bool exists, bool& cancel) {
        if (!exists) cancel = true;
    };
    // Records that a damaged header was reported and answers with cancel false; the truncation
    // test skips its content check when this fired.
    u.OnCorruptZipHeader = [&o](Sender, THeaderTypeState, bool& cancel) {
        o.corruptHeader = true;
        cancel = false;
    };
    // Runs after the defaults, so a setup can replace or clear any handler, as the split-set test
    // does with OnNextVolume.
    if (setup) setup(u);
    // faNul decodes without writing files; any other target extracts into ExtractDir.
    o.count = target == faNul ? u.ExtractToNul() : u.Extract();
    o.failed = u.FailedCount;
    o.extracted = u.ExtractedCount;
    return o;
}

// The archive is written as a.zip next to the destination dest in the same scratch folder, the
// layout the traversal tests check by listing the folder.
Outcome RunBytes(ScratchDir& dir, const std::string& zip, const Setup& setup = {}) {
    return ExtractZip(dir.Write("a.zip", zip), dir / "dest", setup);
}

// Temporary outputs ("kvx" + random) left anywhere below root.
std::vector<std::string> StrayTemporaries(const std::string& root) {
    // The error_code overloads make a missing root, such as a dest that was never made, give an
    // empty list instead of throwing; the loop also stops at the first iteration error.
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().rfind("kvx", 0) == 0)
            found.push_back(it->path().string());
    return found;
}

// ---- archives written by zip and 7z ----

bool HavePeer(const std::string& tool) {
    // The shell's command -v exits with 0 only when the tool is found on the path; its output is
    // discarded.
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Wraps s in single quotes for the shell, turning each quote inside into '\'' ; for example a'b
// becomes 'a'\''b'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A tree of text, random bytes, an empty file and files with their own permission bits, all
// dated on an even second (what a DOS date-time can hold).
void MakeTree(const ScratchDir& dir, const std::string& root) {
    // 6000 repeating lines give deflate much to shrink, while bin below barely shrinks at all.
    std::string text, bin;
    for (int i = 0; i < 6000; ++i)
        text += "line " + std::to_string(i) + " of some text that repeats itself\n";
    // A fixed seed for the xorshift generator with shifts 13, 17 and 5, so every run packs the
    // same 150000 bytes; since they hardly compress, a 64k split needs at least three volumes.
    std::uint32_t x = 2463534242u;
    for (int i = 0; i < 150000; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        bin += static_cast<char>(x & 0xFF);
    }
    struct F {
        const char* path;
        std::string data;
        mode_t mode;
    };
    // Six regular files in all, the count UnzipPeer expects from every writer; the modes differ so
    // a lost permission bit shows up.
    const F files[] = {
        {"text.txt", text, 0644},
        {"bin/random.bin", bin, 0644},
        {"bin/empty", "", 0644},
        {"deep/er/run.sh", "#!/bin/sh\necho hi\n", 0755},
        {"deep/private.txt", "only mine", 0600},
        {"name with blanks.txt", "spaced", 0640},
    };
    struct tm t {};
    // tm_sec is even because a DOS time holds seconds in two-second steps; an odd value would come
    // back one second off.
    t.tm_year = 121, t.tm_mon = 5, t.tm_mday = 1, t.tm_hour = 10, t.tm_min = 20, t.tm_sec = 30;
    // -1 lets mktime decide daylight saving itself when reading the fields as local time.
    t.tm_isdst = -1;
    const time_t when = std::mktime(&t);
    for (const F& f : files) {
        // Write creates the missing folders of the path and returns the full path of the file.
        const std::string p = dir.Write(root + "/" + f.path, f.data);
        ::chmod(p.c_str(), f.mode);
        // Sets both access and modification time; only the modification time is compared after
        // extraction.
        const utimbuf times{when, when};
        ::utime(p.c_str(), &times);
    }
}

// Every regular file of src is in dest with the same bytes, permission bits and date, and
// dest holds no file src does not.
void ExpectSameTree(const std::string& src, const std::string& dest, bool modes) {
    // Counts the regular files checked, so an empty source tree fails instead of passing
    // vacuously.
    std::size_t seen = 0;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        ++seen;
        const std::string rel = fs::relative(e.path(), src).string();
        SCOPED_TRACE(rel);
        const std::string out = dest + "/" + rel;
        // An ASSERT in a void helper returns from this helper only, so a missing output skips the
        // remaining files but the calling test goes on.
        ASSERT_TRUE(test::FileBytesOk(out));
        EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(e.path().string()));
        struct stat a, b;
        ASSERT_EQ(::stat(e.path().c_str(), &a), 0);
        ASSERT_EQ(::stat(out.c_str(), &b), 0);
        if (modes) {
            // The lower 12 bits hold the permission, set-id and sticky bits; the file type bits
            // are left out.
            EXPECT_EQ(a.st_mode & 07777, b.st_mode & 07777);
        }
        EXPECT_EQ(a.st_mtime, b.st_mtime);
    }
    EXPECT_GT(seen, 0u);
    // The second walk finds files in dest that have no source counterpart, such as an entry
    // extracted under a wrong name.
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
        if (e.is_regular_file()) {
            EXPECT_TRUE(fs::exists(fs::path(src) / fs::relative(e.path(), dest))) << e.path();
        }
    }
}

struct PeerCase {
    const char* name;
    const char* tool;
    // The first capital A in the command is replaced by the quoted archive path.
    const char* command; // run in the tree's folder; A is the archive
    // When false, only bytes and dates are compared.
    bool modes;          // the writer stores Unix permission bits
};

class UnzipPeer : public ::testing::TestWithParam<PeerCase> {};

// Packs the MakeTree tree with the case's command and expects all six files back without any
// error, failure or leftover temporary file.
TEST_P(UnzipPeer, ExtractsWhatWasPacked) {
    const PeerCase& c = GetParam();
    if (!HavePeer(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    ScratchDir dir;
    MakeTree(dir, "src");
    std::string cmd = c.command;
    // find locates the first capital A only; none of the commands has another before the
    // placeholder.
    cmd.replace(cmd.find('A'), 1, Quote(dir / "a.zip"));
    ASSERT_EQ(std::system(("cd " + Quote(dir / "src") + " && " + cmd + " >/dev/null 2>&1").c_str()),
              0)
        << cmd;
    const Outcome o = ExtractZip(dir / "a.zip", dir / "dest");
    EXPECT_TRUE(o.errors.empty()) << o.errors.front().file << " " << o.errors.front().code;
    EXPECT_EQ(o.failed, 0);
    // Folders are not counted, only the six regular files.
    EXPECT_EQ(o.extracted, 6);
    EXPECT_EQ(o.count, 6);
    ExpectSameTree(dir / "src", dir / "dest", c.modes);
    EXPECT_TRUE(StrayTemporaries(dir.Path()).empty());
}

// Writers and methods covered: stored, three deflate levels, forced Zip64 records, a 64k split
// set, bzip2, and 7z archives with deflate, deflate64 and stored data.
const PeerCase kPeerCases[] = {
    {"Stored", "zip", "zip -qr -0 A .", true},
    {"DeflateFastest", "zip", "zip -qr -1 A .", true},
    {"DeflateNormal", "zip", "zip -qr -6 A .", true},
    {"DeflateBest", "zip", "zip -qr -9 A .", true},
    {"Zip64", "zip", "zip -qr -fz A .", true},
    {"SplitVolumes", "zip", "zip -qr -s 64k A .", true},
    {"Bzip2", "zip", "zip -qr -Z bzip2 A .", true},
    {"SevenZipDeflate", "7z", "7z a -tzip -mx=9 A .", false},
    {"SevenZipDeflate64", "7z", "7z a -tzip -mm=Deflate64 A .", false},
    {"SevenZipStored", "7z", "7z a -tzip -mx=0 A .", false},
};

// The generator names each instance after its case, so every name must be unique and usable as a
// test name.
INSTANTIATE_TEST_SUITE_P(Peers, UnzipPeer, ::testing::ValuesIn(kPeerCases),
                         [](const ::testing::TestParamInfo<PeerCase>& i) { return i.param.name; });

// zip reading from standard input cannot seek back into its output, so the entry, named "-", is
// written with a data descriptor instead of sizes in the local header.
TEST(UnzipPeerOther, DataDescriptorsFromAPipe) {
    if (!HavePeer("zip")) GTEST_SKIP() << "zip is not installed";
    ScratchDir dir;
    MakeTree(dir, "src");
    ASSERT_EQ(std::system(("cd " + Quote(dir / "src") + " && zip -q " + Quote(dir / "a.zip") +
                           " - < text.txt")
                              .c_str()),
              0);
    const Outcome o = ExtractZip(dir / "a.zip", dir / "dest");
    EXPECT_TRUE(o.errors.empty());
    EXPECT_EQ(o.extracted, 1);
    EXPECT_EQ(ReadFileBytes(dir / "dest/-"), ReadFileBytes(dir / "src/text.txt"));
}

// Puts bytes in front of an archive written by zip and moves none, one or both kinds of its
// offsets by the prefix: the end record's directory offset, the entries' local offsets.
std::string GlueBehind(const std::string& prefix, std::string zip, bool moveDir, bool moveLocals) {
    // Reads a 32-bit little-endian value at a byte offset of the archive as it was before the
    // prefix is added.
    auto load = [&zip](std::size_t at) {
        return static_cast<DWord>(static_cast<std::uint8_t>(zip[at]) |
                                  static_cast<std::uint8_t>(zip[at + 1]) << 8 |
                                  static_cast<std::uint8_t>(zip[at + 2]) << 16 |
                                  static_cast<DWord>(static_cast<std::uint8_t>(zip[at + 3])) << 24);
    };
    auto store = [&zip](std::size_t at, DWord v) {
        std::string b;
        Put32(b, v);
        zip.replace(at, 4, b);
    };
    // The last end record signature; rfind keeps a copy of those bytes inside file data from being
    // taken for it.
    const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    const DWord dirAt = load(end + 16);
    const auto shift = static_cast<DWord>(prefix.size());
    if (moveDir) store(end + 16, dirAt + shift);
    // Walks the central records from the unshifted directory offset until the signature no longer
    // matches, which is where the end record begins.
    for (std::size_t p = dirAt; load(p) == 0x02014B50;) {
        // Byte 42 of a central record is the entry's local header offset.
        if (moveLocals) store(p + 42, load(p + 42) + shift);
        // Each record is 46 fixed bytes plus its name, extra and comment lengths, read from bytes
        // 28, 30 and 32 and masked to 16 bits.
        p += 46 + (load(p + 28) & 0xFFFF) + (load(p + 30) & 0xFFFF) + (load(p + 32) & 0xFFFF);
    }
    return prefix + zip;
}

TEST(UnzipPeerOther, ArchiveGluedBehindOtherData) {
    if (!HavePeer("zip")) GTEST_SKIP() << "zip is not installed";
    ScratchDir dir;
    dir.Write("src/a.txt", "alpha");
    dir.Write("src/b.txt", std::string(3000, 'b'));
    ASSERT_EQ(std::system(("cd " + Quote(dir / "src") + " && zip -q " + Quote(dir / "a.zip") +
                           " a.txt b.txt")
                              .c_str()),
              0);
    const std::string made = ReadFileBytes(dir / "a.zip");
    struct Case {
        const char* label;
        std::size_t prefix;
        bool moveDir, moveLocals;
    };
    // Every combination of moved and unmoved offsets is expected to extract both files; the
    // 40000-byte prefix is longer than the whole archive.
    const Case cases[] = {
        {"no offset moved", 100, false, false},
        {"only the local offsets moved", 100, false, true},
        {"only the directory offset moved", 100, true, false},
        {"only the directory offset moved, a longer prefix", 40000, true, false},
        {"both moved", 100, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The prefix holds a local header signature of its own, as a program's bytes may.
        std::string prefix(c.prefix, 'x');
        // The fake signature sits at offset 10 of the prefix, ahead of any real local header.
        prefix.replace(10, 4, std::string("PK\x03\x04", 4));
        // A fresh scratch folder per case, so one case's output cannot satisfy the next case's
        // checks.
        ScratchDir out;
        const Outcome o = RunBytes(out, GlueBehind(prefix, made, c.moveDir, c.moveLocals));
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(o.extracted, 2);
        EXPECT_EQ(ReadFileBytes(out / "dest/a.txt"), "alpha");
        EXPECT_EQ(ReadFileBytes(out / "dest/b.txt"), std::string(3000, 'b'));
    }
}

TEST(UnzipPeerOther, LinksStoredByZip) {
    if (!HavePeer("zip")) GTEST_SKIP() << "zip is not installed";
    ScratchDir dir;
    dir.Write("src/d/target.txt", "t");
    // A relative link that stays inside the extracted tree.
    ASSERT_EQ(::symlink("target.txt", (dir / "src/d/inside").c_str()), 0);
    // From d, three steps up leave the destination, so this link must be refused.
    ASSERT_EQ(::symlink("../../../outside", (dir / "src/d/escape").c_str()), 0);
    // -y stores the links as links instead of the files they point to.
    ASSERT_EQ(std::system(("cd " + Quote(dir / "src") + " && zip -qry " + Quote(dir / "a.zip") +
                           " . >/dev/null")
                              .c_str()),
              0);
    const Outcome o = ExtractZip(dir / "a.zip", dir / "dest");
    // readlink does not terminate the text, so the zero-filled buffer read with one byte to spare
    // keeps it a C string.
    char buf[64] = {};
    ASSERT_GT(::readlink((dir / "dest/d/inside").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "target.txt");
    struct stat st;
    // lstat does not follow links, so a non-zero result means no link and no file was made under
    // that name.
    EXPECT_NE(::lstat((dir / "dest/d/escape").c_str(), &st), 0);
    ASSERT_EQ(o.Codes(), std::vector<int>{25235});
    // The error report spells the entry name with a backslash separator.
    EXPECT_EQ(o.errors[0].file, "d\\escape");
    EXPECT_EQ(o.failed, 1);
}

TEST(UnzipPeerOther, EncryptedEntryIsNotOpenedWithoutACipher) {
    if (!HavePeer("zip")) GTEST_SKIP() << "zip is not installed";
    ScratchDir dir;
    dir.Write("src/locked.txt", "secret text");
    ASSERT_EQ(std::system(("cd " + Quote(dir / "src") + " && zip -q -P pw " + Quote(dir / "a.zip") +
                           " locked.txt")
                              .c_str()),
              0);
    // A password is available but no cipher can be built, so the entry cannot be opened at all.
    const Outcome o = ExtractZip(dir / "a.zip", dir / "dest", [](TUnZip& u) {
        u.SetPassword("pw");
        u.CipherFactory = nullptr;
    });
    EXPECT_EQ(o.Codes(), std::vector<int>{25327});
    EXPECT_EQ(o.failed, 1);
    // The return value counts no entry, and nothing, not even an empty file, is left in dest.
    EXPECT_EQ(o.count, 0);
    EXPECT_TRUE(ListNames(dir / "dest").empty());
}

// ---- names that try to leave the destination ----

struct TraversalCase {
    const char* name;
    std::string entry;
    // Relative path below dest where the payload must appear.
    const char* landsAt; // below dest; nullptr: refused
};

class UnzipTraversal : public ::testing::TestWithParam<TraversalCase> {};

// Each name is either made relative and extracted below dest, or refused with one error, and
// neither way touches outside/keep or adds anything next to dest.
TEST_P(UnzipTraversal, NothingIsWrittenOutsideTheDestination) {
    const TraversalCase& c = GetParam();
    ScratchDir dir;
    dir.Write("outside/keep", "k");
    const Outcome o = RunBytes(dir, BuildZip({{c.entry, "payload"}}));
    // Only these three names in the scratch folder means no entry landed beside dest either.
    EXPECT_EQ(ListNames(dir.Path()), (std::vector<std::string>{"a.zip", "dest", "outside"}));
    EXPECT_EQ(ListNames(dir / "outside"), std::vector<std::string>{"keep"});
    if (c.landsAt != nullptr) {
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(ReadFileBytes(dir / "dest/" + c.landsAt), "payload");
    } else {
        EXPECT_EQ(o.Codes(), std::vector<int>{25235});
        EXPECT_EQ(o.failed, 1);
        EXPECT_TRUE(ListNames(dir / "dest").empty());
    }
}

// Absolute and drive-prefixed names lose their prefix and backslashes act as separators, while any
// ".." that climbs out, or a name with an embedded NUL, is refused.
INSTANTIATE_TEST_SUITE_P(
    Names, UnzipTraversal,
    ::testing::Values(TraversalCase{"AbsoluteName", "/outside/keep", "outside/keep"},
                      TraversalCase{"DrivePrefix", "C:\\outside\\keep", "outside/keep"},
                      TraversalCase{"DriveWithoutSeparator", "C:keep", "keep"},
                      TraversalCase{"DotDotSlash", "../outside/keep", nullptr},
                      TraversalCase{"DotDotBackslash", "..\\outside\\keep", nullptr},
                      TraversalCase{"DotDotInside", "a/b/../../../outside/keep", nullptr},
                      TraversalCase{"NulInName", std::string("keep\0/../../x", 13), nullptr}),
    [](const ::testing::TestParamInfo<TraversalCase>& i) { return i.param.name; });

// dest/sub is a link to the outside folder made before the run; both entries fail rather than
// write through it.
TEST(UnzipTraversalLinks, ExistingLinkOnTheWayIsNotFollowed) {
    ScratchDir dir;
    dir.Write("outside/keep", "k");
    ASSERT_EQ(::mkdir((dir / "dest").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "dest/sub").c_str()), 0);
    const Outcome o = RunBytes(dir, BuildZip({{"sub/keep", "changed"}, {"sub/new", "new"}}));
    EXPECT_EQ(o.failed, 2);
    EXPECT_EQ(ListNames(dir / "outside"), std::vector<std::string>{"keep"});
    EXPECT_EQ(ReadFileBytes(dir / "outside/keep"), "k");
}

TEST(UnzipTraversalLinks, LinkEntryLeavingTheDestinationIsRefused) {
    ScratchDir dir;
    dir.Write("outside/keep", "k");
    // Member data is the link target; with the link mode set in the external attributes the entry
    // is a symbolic link.
    Member link{"up", "../outside"};
    link.externalAttr = 0120777u << 16;
    // An absolute target pointing straight at the outside folder.
    Member absolute{"abs", dir / "outside"};
    absolute.externalAttr = 0120777u << 16;
    // The classic pair: a link that leaves, then a file written "through" it.
    const Outcome o =
        RunBytes(dir, BuildZip({link, absolute, {"up/keep", "changed"}, {"abs/new", "new"}}));
    // Only the two link entries are reported; the two file entries that follow raise no error.
    EXPECT_EQ(o.Codes(), (std::vector<int>{25235, 25235}));
    EXPECT_EQ(ReadFileBytes(dir / "outside/keep"), "k");
    EXPECT_EQ(ListNames(dir / "outside"), std::vector<std::string>{"keep"});
    // symlink_status does not follow links, so up must be a real folder made for up/keep, not the
    // refused link.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "dest/up")));
    EXPECT_EQ(ReadFileBytes(dir / "dest/up/keep"), "changed");
}

// ---- damaged entries ----

TEST(UnzipFailure, CrcFailureLeavesAnExistingFileByteIdentical) {
    ScratchDir dir;
    // The file already exists in dest before the run.
    dir.Write("dest/a.txt", "precious original");
    // Deflated with a CRC that cannot match, so the failure shows only after the data is decoded.
    Member bad{"a.txt", "replacement", 8};
    bad.crc = 0x12345678;
    const Outcome o = RunBytes(dir, BuildZip({bad, {"b.txt", "fine"}}));
    EXPECT_EQ(o.Codes(), std::vector<int>{25151});
    EXPECT_EQ(o.failed, 1);
    // The bad entry does not stop the run: b.txt is still extracted.
    EXPECT_EQ(o.extracted, 1);
    EXPECT_EQ(ReadFileBytes(dir / "dest/a.txt"), "precious original");
    EXPECT_EQ(ListNames(dir / "dest"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(UnzipFailure, DataThatDoesNotMatchTheEntry) {
    // 31 bytes, so a declared size of 10 is too small and 100 too large for each method.
    const std::string text = "some text, some text, some text";
    struct Case {
        const char* label;
        Member m;
        int code;
    };
    Member storedLonger{"x", text}, storedShorter{"x", text}, deflLonger{"x", text, 8},
        deflShorter{"x", text, 8}, cut{"x", text, 8}, method{"x", text, 14}, junk{"x", text, 8};
    storedLonger.unpacked = 10;
    storedShorter.unpacked = 100;
    deflLonger.unpacked = 10;
    deflShorter.unpacked = 100;
    // Only the first 5 bytes of a valid deflate stream, so decoding runs out of input.
    cut.packed = Deflate(text).substr(0, 5);
    junk.packed = std::string("\xff\xff\xff\xff\xff\xff", 6);
    // Every mismatch between data and declared size or CRC yields 25153, an unknown method 25326;
    // each time the following entry ok still comes out.
    const Case cases[] = {
        {"stored data longer than the entry", storedLonger, 25153},
        {"stored data shorter than the entry", storedShorter, 25153},
        {"deflate output longer than the entry", deflLonger, 25153},
        {"deflate output shorter than the entry", deflShorter, 25153},
        {"deflate stream cut short", cut, 25153},
        {"not a deflate stream", junk, 25153},
        {"unknown method", method, 25326},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        const Outcome o = RunBytes(dir, BuildZip({c.m, {"ok", "fine"}}));
        EXPECT_EQ(o.Codes(), std::vector<int>{c.code});
        EXPECT_EQ(o.failed, 1);
        EXPECT_EQ(o.extracted, 1);
        EXPECT_EQ(ReadFileBytes(dir / "dest/ok"), "fine");
        // An unknown method decodes nothing and so leaves nothing behind.
        if (c.code == 25326) {
            EXPECT_EQ(ListNames(dir / "dest"), std::vector<std::string>{"ok"});
        }
        EXPECT_TRUE(StrayTemporaries(dir.Path()).empty());
    }
}

// Every cut and many single-byte changes of a small archive: the run ends, leaves no
// temporary file and nothing outside, and whatever it reports as good is one of the originals.
TEST(UnzipFailure, TruncatedAndFlippedArchivesEndWithErrorsNotWrongFiles) {
    // A folder, a deflated file in it, a stored file and a deflated file, so damage can land in
    // any kind of header or data.
    const std::vector<Member> members = {
        {"dir/", "", 0, 0, 0040755u << 16},
        {"dir/text.txt", std::string(3000, 'x') + "tail", 8},
        {"stored.bin", "\x01\x02\x03 stored bytes"},
        {"more.txt", "the quick brown fox jumps over the lazy dog, twice: the quick brown fox", 8},
    };
    const std::string zip = BuildZip(members);
    std::vector<std::string> variants;
    // Every seventh length from 1 byte upward, never the whole archive.
    for (std::size_t cut = 1; cut < zip.size(); cut += 7)
        variants.push_back(zip.substr(0, cut));
    // XOR with 0x5A changes every third byte to a different value; signatures, lengths, offsets
    // and data all get hit.
    for (std::size_t at = 0; at < zip.size(); at += 3) {
        std::string v = zip;
        v[at] = static_cast<char>(v[at] ^ 0x5A);
        variants.push_back(v);
    }
    // The folder entry adds an empty string to the originals.
    std::vector<std::string> originals;
    for (const Member& m : members)
        originals.push_back(m.data);

    for (std::size_t i = 0; i < variants.size(); ++i) {
        SCOPED_TRACE("variant " + std::to_string(i));
        ScratchDir dir;
        dir.Write("outside/keep", "k");
        const Outcome o = RunBytes(dir, variants[i]);
        // ASSERT here ends the whole test at the first variant that writes outside dest or leaves
        // a temporary file.
        ASSERT_EQ(ListNames(dir.Path()), (std::vector<std::string>{"a.zip", "dest", "outside"}));
        ASSERT_EQ(ListNames(dir / "outside"), std::vector<std::string>{"keep"});
        ASSERT_TRUE(StrayTemporaries(dir.Path()).empty());
        // Only runs that report nothing wrong are held to their content; a reported failure may
        // leave any subset of files.
        if (!o.errors.empty() || o.failed > 0 || o.corruptHeader) continue;
        for (const auto& e : fs::recursive_directory_iterator(dir / "dest")) {
            if (!e.is_regular_file()) continue;
            const std::string got = ReadFileBytes(e.path().string());
            EXPECT_NE(std::find(originals.begin(), originals.end(), got), originals.end())
                << e.path() << " passed with content that was never packed";
        }
    }
}

// ---- per-entry decisions ----

TEST(UnzipEntries, DataDescriptorSizesAndCrcComeFromTheCentralRecord) {
    // Both a deflated and a stored entry carry zero sizes and CRC in their local header; the
    // stored one can only be read with the central sizes.
    Member d{"d.txt", std::string(500, 'd') + "end", 8};
    d.descriptor = true;
    Member s{"s.txt", "stored with a descriptor"};
    s.descriptor = true;
    ScratchDir dir;
    const Outcome o = RunBytes(dir, BuildZip({d, s}));
    EXPECT_TRUE(o.errors.empty());
    EXPECT_EQ(ReadFileBytes(dir / "dest/d.txt"), d.data);
    EXPECT_EQ(ReadFileBytes(dir / "dest/s.txt"), s.data);
}

TEST(UnzipEntries, TheCentralNameIsTheNameWritten) {
    Member m{"listed.txt", "data"};
    // A local name that would climb out of dest; the run must take the central name and raise no
    // error.
    m.localName = "../../elsewhere.txt";
    ScratchDir dir;
    const Outcome o = RunBytes(dir, BuildZip({m}));
    EXPECT_TRUE(o.errors.empty());
    EXPECT_EQ(ListNames(dir / "dest"), std::vector<std::string>{"listed.txt"});
}

TEST(UnzipEntries, ArchiveBehindAStub) {
    // 20000 bytes in front of the archive, so offsets that ignore the stub are off by that amount.
    const std::string stub(20000, 'M');
    const std::vector<Member> members = {{"a.txt", "alpha", 8}, {"b.txt", "beta"}};
    struct Case {
        const char* label;
        bool dirCounts, localCounts;
    };
    const Case cases[] = {
        {"offsets count the stub", true, true},
        {"offsets count from the archive (directory found by its size)", false, false},
        // the directory offset is right but the local offsets are not: the first local header
        // found from 15000 on gives the correction
        {"only the directory offset counts the stub", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        // The Layout fields follow the case: the stub itself and whether the directory and the
        // local offsets count it.
        const Outcome o = RunBytes(dir, BuildZip(members, {stub, c.dirCounts, c.localCounts}));
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(ReadFileBytes(dir / "dest/a.txt"), "alpha");
        EXPECT_EQ(ReadFileBytes(dir / "dest/b.txt"), "beta");
    }
}

// Writes a 16- or 32-bit little-endian value into a built archive.
void Poke(std::string& z, std::size_t at, DWord v, int bytes = 4) {
    // Writes the low byte first; bytes 2 is used for 16-bit fields such as the method or flags.
    for (int i = 0; i < bytes; ++i)
        z[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Where the n-th central record starts.
std::size_t CentralAt(const std::string& z, int n) {
    // Scans from the start of the archive each time; n 1 gives the second record, which assumes
    // the signature does not occur in earlier file data.
    std::size_t at = z.find(std::string("PK\x01\x02", 4));
    for (int i = 0; i < n; ++i)
        at = z.find(std::string("PK\x01\x02", 4), at + 4);
    return at;
}

// Archives that can be read more than one way: the headers of an entry disagree, or entries
// share or overlap local data. Each such entry is reported as a bad header and not written;
// before, every one of these extracted without a word.
TEST(UnzipEntries, HeadersThatDisagreeAndDataThatIsShared) {
    // Both are stored, so a's local header starts at 0 and its data at 35, after 30 header bytes
    // and the 5-byte name.
    const Member a{"a.txt", "alpha"};
    const Member b{"b.txt", "beta"};
    struct Case {
        const char* label;
        std::function<std::string()> make;
        std::vector<std::string> refused, extracted;
    };
    const Case cases[] = {
        {"the central record says deflated, the local header stored",
         [&] {
             std::string z = BuildZip({a, b});
             // Byte 10 of a central record is the method, now 8 while the local header still says
             // 0.
             Poke(z, CentralAt(z, 0) + 10, 8, 2);
             return z;
         },
         {"a.txt"},
         {"b.txt"}},
        {"the local header has smaller sizes and their CRC",
         [&] {
             std::string z = BuildZip({{"a.txt", "alpha and more"}, b});
             // The first local header's CRC at 14 and its sizes at 18 and 22 now describe the
             // first 5 bytes, while the central record still describes all 14.
             Poke(z, 14, Crc32("alpha", 5));
             Poke(z, 18, 5), Poke(z, 22, 5);
             return z;
         },
         {"a.txt"},
         {"b.txt"}},
        {"only the local CRC is the data's",
         [&] {
             std::string z = BuildZip({a, b});
             // Byte 16 of a central record is the CRC; the local header keeps the data's real one.
             Poke(z, CentralAt(z, 0) + 16, 0x12345678);
             return z;
         },
         {"a.txt"},
         {"b.txt"}},
        {"only the central record says encrypted",
         [&] {
             std::string z = BuildZip({a, b});
             // Byte 8 is the flags; setting bit 0 marks b as encrypted in the directory only.
             Poke(z, CentralAt(z, 1) + 8, 1, 2);
             return z;
         },
         {"b.txt"},
         {"a.txt"}},
        {"two entries point at one local header",
         [&] {
             std::string z = BuildZip({a, {"b.txt", "alpha"}});
             // b's local offset becomes 0, a's header; both entries then claim the same data, and
             // both are refused.
             Poke(z, CentralAt(z, 1) + 42, 0);
             return z;
         },
         {"a.txt", "b.txt"},
         {}},
        {"an entry's data holds the next entry",
         [&] {
             std::string z = BuildZip({a, b});
             const std::size_t dir = CentralAt(z, 0);
             // a's stored data now runs from its own to the end of b's: header, name, data.
             const std::string covered = z.substr(30 + a.name.size(), dir - 30 - a.name.size());
             const DWord crc = Crc32(covered.data(), covered.size());
             const auto size = static_cast<DWord>(covered.size());
             // Writes the new CRC and both sizes into a's local header at 14 and into its central
             // record at 16, so the headers agree and only the overlap with b is left to detect.
             for (const std::size_t at : {std::size_t{14}, dir + 16})
                 Poke(z, at, crc), Poke(z, at + 4, size), Poke(z, at + 8, size);
             return z;
         },
         {"a.txt"},
         {"b.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        const Outcome o = RunBytes(dir, c.make());
        std::vector<std::string> refused;
        for (const ErrorItem& e : o.errors) {
            // Every error raised in these cases must carry the same code; the file names collected
            // are then compared in order.
            EXPECT_EQ(e.code, 25114) << e.file << ": " << e.ext;
            refused.push_back(e.file);
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(ListNames(dir / "dest"), c.extracted);
        // failed must equal the number of refused entries, so no other entry counts as failed.
        EXPECT_EQ(o.failed, static_cast<int>(c.refused.size()));
    }
}

TEST(UnzipEntries, DirectoryEntries) {
    // The folder entry completes the same way with or without CreateStoredDirs; only whether the
    // folder exists differs.
    for (bool create : {false, true}) {
        SCOPED_TRACE(create ? "CreateStoredDirs" : "no CreateStoredDirs");
        ScratchDir dir;
        std::vector<std::pair<std::string, bool>> ends;
        const Outcome o =
            RunBytes(dir, BuildZip({{"empty/", "", 0, 0, 0040755u << 16}}), [&](TUnZip& u) {
                u.CreateStoredDirs = create;
                // OnEnd reports each entry's full destination path and whether it passed.
                u.OnEnd = [&](Sender, const std::string& f, bool pass) {
                    ends.push_back({f, pass});
                };
            });
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(ends, (std::vector<std::pair<std::string, bool>>{{dir / "dest/empty", true}}));
        EXPECT_EQ(fs::is_directory(dir / "dest/empty"), create);
    }
}

// A folder entry named without the trailing "/" but marked with the DOS folder attribute is
// made as a folder, so the file stored below it extracts too.
TEST(UnzipEntries, FolderAttributeWithoutTrailingSlashIsAFolder) {
    struct Case {
        const char* label;
        Word madeBy;
        DWord attr;
    };
    // 0x0014 has host 0 in its upper byte and 0x031E host 3; 0x10 is the DOS folder attribute in
    // the low byte of the external attributes.
    const Case cases[] = {
        {"DOS host", 0x0014, 0x10},
        {"Unix host, folder mode and DOS bit", 0x031E, (0040755u << 16) | 0x10},
        {"Unix host, no mode, DOS bit only", 0x031E, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        // No trailing slash and no data, so only the attribute marks d as a folder.
        Member folder{"d", ""};
        folder.madeBy = c.madeBy;
        folder.externalAttr = c.attr;
        const Outcome o = RunBytes(dir, BuildZip({folder, {"d/f", "inside"}}));
        EXPECT_TRUE(o.errors.empty()) << (o.errors.empty() ? 0 : o.errors[0].code);
        EXPECT_EQ(o.failed, 0);
        EXPECT_TRUE(fs::is_directory(dir / "dest/d"));
        EXPECT_EQ(ReadFileBytes(dir / "dest/d/f"), "inside");
    }
}

// Method 99 (AES) whose extra field is missing or cut short: the entry's header is damaged,
// which is what is said; no password is asked for or blamed.
TEST(UnzipEntries, AesEntryWithoutItsExtraFieldIsADamagedHeader) {
    // Keeps the 4-byte field header and the first 3 bytes of its data.
    const std::string cut = AesExtra(2, 8).substr(0, 7); // declares 7 bytes, holds 3
    for (const std::string& extra : {std::string(), cut}) {
        SCOPED_TRACE(extra.empty() ? "no AES field" : "AES field cut short");
        Member m{"secret.txt", std::string(40, 'x')};
        // Method 99 with bit 0 of the flags set is an encrypted AES entry, yet the header lacks
        // what it needs.
        m.method = 99;
        m.flags = 1;
        m.extra = extra;
        ScratchDir dir;
        int asked = 0;
        const Outcome o = RunBytes(dir, BuildZip({m}), [&](TUnZip& u) {
            u.SetPassword("pw");
            // Counts password requests; none may happen because the header is rejected before any
            // password is wanted.
            u.OnGetPassword = [&](Sender, const std::string&, ByteString&, TSeedKeyRecord&,
                                  TSeedKeyRecord&, bool& again) {
                ++asked;
                again = false;
            };
        });
        // The field cut short is also reported once for the directory as a whole.
        ASSERT_FALSE(o.errors.empty());
        for (const ErrorItem& e : o.errors)
            EXPECT_EQ(e.code, kErrBadHeader) << e.file << " " << e.ext;
        // The last error names the entry; an earlier one may be the report for the directory as a
        // whole.
        EXPECT_EQ(o.errors.back().file, "secret.txt");
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(o.failed, 1);
        EXPECT_TRUE(ListNames(dir / "dest").empty());
    }
}

// Data that fails to decode at its first byte leaves no empty file under the entry's name.
TEST(UnzipFailure, DecoderFailingAtOnceLeavesNoFile) {
    Member m{"bad.txt", "hello"};
    m.method = 8;
    // Four 0xFF bytes after a valid local header, so decoding fails on the first bits.
    m.packed = std::string("\xff\xff\xff\xff", 4); // block type 3: invalid
    ScratchDir dir;
    const Outcome o = RunBytes(dir, BuildZip({m, {"good.txt", "fine"}}));
    EXPECT_EQ(o.failed, 1);
    // Only good.txt is in dest, so the failed entry left no file, empty or not.
    EXPECT_EQ(ListNames(dir / "dest"), std::vector<std::string>{"good.txt"});
}

TEST(UnzipEntries, StrongEncryptionFiresPasswordFailedAndWritesNothing) {
    Member m{"strong.bin", "whatever"};
    // Bit 0 marks the entry encrypted and bit 6 strong encryption.
    m.flags = 0x0041;
    ScratchDir dir;
    std::vector<std::string> failedFor;
    const Outcome o = RunBytes(dir, BuildZip({m, {"plain", "p"}}), [&](TUnZip& u) {
        u.OnPasswordFailed = [&](Sender, const std::string& f, bool&) { failedFor.push_back(f); };
    });
    // OnPasswordFailed receives the full destination path, not the bare entry name.
    EXPECT_EQ(failedFor, std::vector<std::string>{dir / "dest/strong.bin"});
    EXPECT_EQ(o.failed, 1);
    EXPECT_EQ(ListNames(dir / "dest"), std::vector<std::string>{"plain"});
}

TEST(UnzipEntries, EmptyArchiveHasNothingToDo) {
    ScratchDir dir;
    // BuildZip with no members writes only the 22-byte end record.
    const Outcome o = RunBytes(dir, BuildZip({}));
    EXPECT_TRUE(o.errors.empty());
    EXPECT_EQ(o.count, 0);
}

TEST(UnzipEntries, ReadsWhateverAmountTheSourceHandsOut) {
    // 70001 bytes deflated, more than 65536, and a stored entry of 1000 bytes.
    std::vector<Member> members = {{"a.txt", std::string(70000, 'a') + "!", 8},
                                   {"b.bin", std::string(1000, '\x07')}};
    const std::string zip = BuildZip(members);
    for (std::int64_t chunk : {1, 7, 4096}) {
        SCOPED_TRACE(chunk);
        ScratchDir dir;
        // The source hands the archive over in pieces of at most chunk bytes, down to one byte per
        // read.
        test::ChunkedStream src(std::vector<std::uint8_t>(zip.begin(), zip.end()), chunk);
        TUnZip u;
        u.ExtractDir = dir / "dest";
        u.FileSpec = {"*"};
        // The stream is extracted directly without an archive file; the return value is the number
        // of entries extracted.
        EXPECT_EQ(u.ExtractStreamToDisk(src), 2);
        EXPECT_EQ(u.FailedCount, 0);
        EXPECT_EQ(ReadFileBytes(dir / "dest/a.txt"), members[0].data);
        EXPECT_EQ(ReadFileBytes(dir / "dest/b.bin"), members[1].data);
    }
}

// The hooks of the password flow, with a stand-in cipher: the key stream is XOR 0x33, the
// header is 12 bytes of anything, and an AES-style trailer is the ten bytes "AUTHENTIC!".
class StandInCipher : public TEntryCipher {
public:
    explicit StandInCipher(bool aes) : aes_(aes) {}
    bool ReadHeader(TStream32& in) override {
        char h[12];
        // Reads and discards the 12 header bytes; failing to get all 12 rejects the entry.
        return in.Read(h, sizeof h) == sizeof h;
    }
    bool TestPassword(const ByteString& pw, const TSeedKeyRecord&) override { return pw == "pw"; }
    // 22 is the 12-byte header plus the 10-byte trailer; without AES only the header counts.
    Int64 Overhead() const override { return aes_ ? 22 : 12; }
    // XOR with 0x33 undoes what Enciphered did, because applying the same XOR twice restores each
    // byte.
    void Decipher(std::uint8_t* d, std::size_t n) override {
        for (std::size_t i = 0; i < n; ++i)
            d[i] ^= 0x33;
    }
    bool VerifyTrailer(TStream32& in) override {
        char t[10];
        // Fails on a short read as well as on any other ten bytes, so a changed trailer counts as
        // a failure.
        return in.Read(t, 10) == 10 && std::string(t, 10) == "AUTHENTIC!";
    }

private:
    bool aes_;
};

// 12 filler bytes for the header, the packed bytes XOR 0x33, then the trailer only for AES; the
// result becomes the member's packed bytes.
std::string Enciphered(const std::string& packed, bool aes, const std::string& trailer) {
    std::string body = packed;
    for (char& c : body)
        c = static_cast<char>(c ^ 0x33);
    return std::string(12, 'h') + body + (aes ? trailer : "");
}

TEST(UnzipEntries, EncryptedEntriesGoThroughTheCipherHooks) {
    const std::string text = "short secret";
    const std::string deflated = Deflate(text);
    struct Case {
        const char* label;
        Member m;
        std::vector<int> codes;
    };
    // Builds an encrypted e.txt: by default method 99 with an AES field naming method 8 and the
    // deflated text inside; realCrc false writes CRC 0 in both headers.
    auto make = [&](Word vendor, const std::string& trailer, bool realCrc, Word method = 99,
                    std::string packed = {}) {
        Member m{"e.txt", text, method};
        m.flags = 1;
        const bool aes = method == 99;
        m.packed = Enciphered(packed.empty() ? deflated : packed, aes, trailer);
        if (aes) m.extra = AesExtra(vendor, 8);
        if (!realCrc) m.crc = 0;
        return m;
    };
    // Method 8 with no AES field is the traditional path: header and XOR only, no trailer.
    Member traditional = make(0, "", true, 8);
    Member ae2 = make(2, "AUTHENTIC!", false);
    Member ae2Tampered = make(2, "AUTHENTIX!", false);
    Member ae1BadCrc = make(1, "AUTHENTIC!", false);
    Member ae1 = make(1, "AUTHENTIC!", true);
    Member tooShort{"e.txt", text, 8};
    tooShort.flags = 1;
    // 5 bytes, fewer than the 12 that StandInCipher reports as overhead for a non-AES entry.
    tooShort.packed = std::string(5, 'h');
    // Method-99 entries decode with the method their AES field names, also when the packed
    // size is not below the entry's size.
    ASSERT_GE(ae2.packed->size(), text.size());
    // AE-2 trusts the trailer and ignores CRC 0, AE-1 checks both, a wrong trailer or CRC gives
    // 25151 and a too-short entry 25114.
    const Case cases[] = {
        {"traditional", traditional, {}},
        {"AE-2: the code vouches, CRC 0", ae2, {}},
        {"AE-2 with a tampered code", ae2Tampered, {25151}},
        {"AE-1 checks its CRC as well", ae1BadCrc, {25151}},
        {"AE-1", ae1, {}},
        {"packed size below the cipher's overhead", tooShort, {25114}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        const Outcome o = RunBytes(dir, BuildZip({c.m}), [](TUnZip& u) {
            u.SetPassword("pw");
            // Every request gets a fresh cipher; whether it expects a trailer follows IsAes for
            // the request's method.
            u.CipherFactory = [](const TCipherRequest& r) {
                return std::make_unique<StandInCipher>(IsAes(r.Method));
            };
        });
        EXPECT_EQ(o.Codes(), c.codes);
        if (c.codes.empty()) {
            EXPECT_EQ(ReadFileBytes(dir / "dest/e.txt"), text);
        } else {
            // A failed encrypted entry must leave dest empty.
            EXPECT_TRUE(ListNames(dir / "dest").empty()) << "damaged encrypted output kept";
        }
    }
}

// ---- split sets ----

TEST(UnzipVolumes, MissingVolumeIsAskedForUntilTheHandlerGivesUp) {
    if (!HavePeer("zip")) GTEST_SKIP() << "zip is not installed";
    ScratchDir dir;
    MakeTree(dir, "src");
    ASSERT_EQ(std::system(("cd " + Quote(dir / "src") + " && zip -qr -s 64k " +
                           Quote(dir / "set.zip") + " . >/dev/null")
                              .c_str()),
              0);
    // Removing the second volume makes the set unreadable past the first one.
    ASSERT_EQ(::unlink((dir / "set.z02").c_str()), 0);
    std::vector<std::pair<std::string, bool>> asked;
    const Outcome o = ExtractZip(dir / "set.zip", dir / "dest", [&](TUnZip& u) {
        // Records each request as name#id with whether the file exists, and gives up once at least
        // four requests were made for a missing volume.
        u.OnNextVolume = [&](Sender, std::string& name, int id, bool exists, bool& cancel) {
            asked.push_back({name + "#" + std::to_string(id), exists});
            if (!exists && asked.size() >= 4) cancel = true;
        };
    });
    ASSERT_GE(asked.size(), 4u);
    // The first request is for z01, which exists; the next is z02, which is missing and is asked
    // for again until the handler cancels.
    EXPECT_EQ(asked[0], std::make_pair(dir / "set.z01#1", true));
    EXPECT_EQ(asked[1], std::make_pair(dir / "set.z02#2", false));
    EXPECT_EQ(asked.back(), std::make_pair(dir / "set.z02#2", false));
    ASSERT_FALSE(o.errors.empty());
    // Giving up makes the first error kErrUserCanceled, with no temporary file left behind.
    EXPECT_EQ(o.errors[0].code, kErrUserCanceled);
    EXPECT_TRUE(StrayTemporaries(dir.Path()).empty());

    // Without a handler the set cannot be read at all.
    const Outcome none =
        ExtractZip(dir / "set.zip", dir / "dest2", [](TUnZip& u) { u.OnNextVolume = nullptr; });
    ASSERT_FALSE(none.errors.empty());
    EXPECT_EQ(none.errors[0].code, 25281);
    EXPECT_EQ(none.errors[0].ext, "OnNextVolume");
}

} // namespace
} // namespace orvex
