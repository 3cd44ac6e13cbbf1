/*
 * Tests TTessel's listing walk over ZIP images written field by field by Zip and SplitSet, so each
 * header value is under the test's control. Record routes every TTessel event into a Listing,
 * keeping event order, entries, offsets, file numbers, error codes, excluded names and totals;
 * ListFile writes bytes to a scratch file, binds TTessel to it and runs Activate. The cases cover
 * central-record fields, event order, name encodings, methods and encryption kinds, saturating
 * totals, damaged directories and the corrupt-header handler. They also cover nested and cancelled
 * walks, name and size queries, stream input, encoded texts, split sets across volume files, and a
 * spanned set swapped on one simulated removable drive.
 */
#include "engine/reader/tessel.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/crc.h"
#include "engine/zip/zip_family.h"
#include "platform/disk_manager.h"
#include "support/scratch_dir.h"

namespace orvex {
namespace {

// ---- a ZIP writer with every header field under the test's control ----

struct Member {
    std::string name{}; // raw bytes as stored
    // The default four bytes are what make ReportsEveryFieldOfACentralRecord's total 104 for a
    // 100-byte member plus a default one.
    std::string data = "data";
    Word flag = 0;
    // Goes only into the high byte of the central record's version-made-by; the default 3 is the
    // Unix host of the "cp1252, Unix host" case, and 0 gives the FAT reading of the "cp437" case.
    Byte host = 3;
    // Written whole into the central record; ReportsEveryFieldOfACentralRecord expects only the
    // low 16 bits back, 0x81A40020 giving 0x0020.
    DWord extAttr = 0;
    // Written as given, but the data is never compressed, so both size fields always hold the data
    // length whatever the method says.
    Word method = 0;
    std::string comment{};
    std::vector<std::uint8_t> extra{}; // central and local
    DWord dosDate = 0x5A216000;        // 2025-01-01 12:00:00
};

// Offsets into bytes, counted from the very start including any prefix: each member's local
// header, the first central record and the end record.
struct Image {
    std::string bytes;
    std::vector<Int64> local;
    Int64 central = 0;
    Int64 end = 0;
};

// Writes every local header with its data, then the central directory, then the end record, with
// no Zip64 fields. Offsets stored inside the archive leave out the prefix, so a reader must add
// the prefix length back to reach the headers. With no members the image is just an end record
// with counts of 0.
Image Zip(const std::vector<Member>& members, const std::string& prefix = "",
          const std::string& archiveComment = "") {
    std::vector<std::uint8_t> b(prefix.begin(), prefix.end());
    ByteWriter w(b);
    Image img;
    for (const Member& m : members) {
        img.local.push_back(static_cast<Int64>(b.size()));
        const auto n = static_cast<DWord>(m.data.size());
        // Local header: version needed 20, flag, method and date, then CRC and two equal sizes
        // below.
        w.U32(kSigLocal).U16(20).U16(m.flag).U16(m.method).U32(m.dosDate);
        w.U32(Crc32(m.data.data(), m.data.size())).U32(n).U32(n);
        w.U16(static_cast<Word>(m.name.size())).U16(static_cast<Word>(m.extra.size()));
        w.Bytes(m.name).Bytes(std::span<const std::uint8_t>(m.extra)).Bytes(m.data);
    }
    img.central = static_cast<Int64>(b.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        const auto n = static_cast<DWord>(m.data.size());
        // Version made by is host << 8 | 20; the default host 3 gives 0x0314, the value
        // ReportsEveryFieldOfACentralRecord expects.
        w.U32(kSigCentral).U16(static_cast<Word>(m.host << 8 | 20)).U16(20).U16(m.flag);
        w.U16(m.method).U32(m.dosDate).U32(Crc32(m.data.data(), m.data.size())).U32(n).U32(n);
        w.U16(static_cast<Word>(m.name.size())).U16(static_cast<Word>(m.extra.size()));
        // Comment length, then starting disk 0 and internal attributes 0, then the external
        // attributes.
        w.U16(static_cast<Word>(m.comment.size())).U16(0).U16(0).U32(m.extAttr);
        // The local offset stored relative to the end of the prefix: with a 10-byte prefix, a
        // header at byte 10 is written as 0.
        w.U32(static_cast<DWord>(img.local[i] - static_cast<Int64>(prefix.size())));
        w.Bytes(m.name).Bytes(std::span<const std::uint8_t>(m.extra)).Bytes(m.comment);
    }
    img.end = static_cast<Int64>(b.size());
    const auto count = static_cast<Word>(members.size());
    // Disk numbers 0 and 0, and the same count for this disk and in total, since the image is a
    // single volume.
    w.U32(kSigEnd).U16(0).U16(0).U16(count).U16(count);
    w.U32(static_cast<DWord>(img.end - img.central));
    // The directory's size and its start, again counted from after the prefix.
    w.U32(static_cast<DWord>(img.central - static_cast<Int64>(prefix.size())));
    w.U16(static_cast<Word>(archiveComment.size())).Bytes(archiveComment);
    img.bytes.assign(b.begin(), b.end());
    return img;
}

// What one walk reported.
struct Listing {
    bool ok = false;
    std::vector<std::string> events; // in order
    std::vector<TCurrentEntry> entries;
    std::vector<Int64> offsets;
    std::vector<int> filenums;
    std::vector<int> errors;
    std::vector<std::string> excluded;
    // -1 marks totals never reported: OnTotals did not fire.
    Int64 totalUnpacked = -1, totalPacked = -1;
    int totalRatio = -1, totalFiles = -1;
};

// Each handler captures L by reference, so L must outlive the walk. Handlers assigned after this
// call replace these ones, which NestedActivateReturnsFalse and
// CancelFromHandlerEndsTheWalkButReportsTotals rely on.
void Record(TTessel& t, Listing& L) {
    t.OnActivate = [&L](Sender) { L.events.push_back("activate"); };
    t.OnDeactivate = [&L](Sender) { L.events.push_back("deactivate"); };
    t.OnReadFile = [&L](Sender, const std::string& n) { L.events.push_back("file " + n); };
    t.OnReadBegin = [&L](Sender) { L.events.push_back("begin"); };
    t.OnReadEnd = [&L](Sender) { L.events.push_back("end"); };
    t.OnRead = [&L](Sender s, Int64 offset, int filenum) {
        L.events.push_back("read");
        L.entries.push_back(s.Entry);
        L.offsets.push_back(offset);
        L.filenums.push_back(filenum);
    };
    t.OnTotals = [&L](Sender, Int64 u, Int64 p, int r, int n) {
        L.events.push_back("totals");
        L.totalUnpacked = u;
        L.totalPacked = p;
        L.totalRatio = r;
        L.totalFiles = n;
    };
    t.OnError = [&L](Sender, const std::string&, const std::string&, const std::string&, int code) {
        L.errors.push_back(code);
    };
    t.OnExcludeFile = [&L](Sender, const std::string& n) { L.excluded.push_back(n); };
}

// Lists bytes written to a file of the given name.
Listing ListFile(const test::ScratchDir& dir, const std::string& name, const std::string& bytes,
                 const std::function<void(TTessel&)>& setup = nullptr) {
    // Record runs before setup, so setup can replace any handler or the file spec. The tests
    // expect "*.*" to match names with no dot as well, such as "a" and "m".
    const std::string path = dir.Write(name, bytes);
    TTessel t(std::make_shared<platform::StaticDiskManager>());
    Listing L;
    Record(t, L);
    t.SetArchiveFile(path);
    t.FileSpec = {"*.*"};
    if (setup) setup(t);
    L.ok = t.Activate();
    return L;
}

std::vector<std::string> Names(const Listing& L) {
    std::vector<std::string> n;
    for (const auto& e : L.entries)
        n.push_back(e.FileName);
    return n;
}

std::vector<std::uint8_t> Extra(Word id, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> e;
    // Extra block layout: id, body length, body.
    ByteWriter(e).U16(id).U16(static_cast<Word>(body.size())).Bytes(body);
    return e;
}

std::vector<std::uint8_t> AesExtra(Word version, Byte strength, Word method) {
    std::vector<std::uint8_t> body;
    // AES field body: version, a fixed word, strength, then the real method; for method 99 the
    // tests expect the reported method to come from this last word.
    ByteWriter(body).U16(version).U16(0x4541).U8(strength).U16(method);
    return Extra(kExtraWinZipAes, body);
}

// ---- walks of whole archives ----

TEST(Tessel, ReportsEveryFieldOfACentralRecord) {
    test::ScratchDir dir;
    Member m;
    m.name = "docs/readme.txt";
    m.data = std::string(100, 'r');
    m.extAttr = 0x81A40020;
    m.comment = "first";
    // Ten prefix bytes go in front; the second member takes every default.
    const Image img = Zip({m, Member{.name = "b.bin"}}, "0123456789");
    const Listing L = ListFile(dir, "a.zip", img.bytes);
    ASSERT_TRUE(L.ok);
    // A "/" in a stored name is reported as "\".
    ASSERT_EQ(Names(L), (std::vector<std::string>{"docs\\readme.txt", "b.bin"}));
    const TCurrentEntry& e = L.entries[0];
    EXPECT_EQ(e.UnpackedSize, 100);
    EXPECT_EQ(e.PackedSize, 100);
    EXPECT_EQ(e.CRC, Crc32(m.data.data(), m.data.size()));
    EXPECT_EQ(e.sCompressionMethod, "Stored");
    EXPECT_EQ(e.ExternalAttr, 0x0020);
    EXPECT_EQ(e.VersionMadeBy, 0x0314);
    EXPECT_EQ(e.FileComment, "first");
    EXPECT_EQ(e.EncryptionMethod, emNone);
    EXPECT_DOUBLE_EQ(e.Date, TZipCommon::DosDateTimeToDateTime(m.dosDate));
    EXPECT_EQ(e.VolumeName, dir / "a.zip");
    // Offsets are corrected for the 10 bytes in front of the archive.
    EXPECT_EQ(L.offsets, (std::vector<Int64>{img.local[0], img.local[1]}));
    EXPECT_EQ(L.filenums, (std::vector<int>{1, 2}));
    EXPECT_EQ(L.totalFiles, 2);
    // 104 = the 100 bytes of the first member plus the 4 default bytes of "b.bin".
    EXPECT_EQ(L.totalUnpacked, 104);
    EXPECT_TRUE(L.errors.empty());
    // The second entry has no comment: the first one's must not stay.
    EXPECT_EQ(L.entries[1].FileComment, "");
}

TEST(Tessel, EventsComeInOrder) {
    test::ScratchDir dir;
    const Listing L =
        ListFile(dir, "a.zip", Zip({Member{.name = "a"}, Member{.name = "skip.me"}}).bytes,
                 [](TTessel& t) { t.ExcludeSpec = {"skip.*"}; });
    // The excluded member gets only its "file" event, with no begin, read or end, and "totals"
    // comes once after the last member.
    EXPECT_EQ(L.events, (std::vector<std::string>{"activate", "file a", "begin", "read", "end",
                                                  "file skip.me", "totals", "deactivate"}));
    EXPECT_EQ(L.excluded, (std::vector<std::string>{"skip.me"}));
    EXPECT_EQ(L.totalFiles, 1);
}

TEST(Tessel, EmptyArchiveIsACompleteDirectory) {
    test::ScratchDir dir;
    // The end record's comment length must not hide an empty directory; both runs expect the same
    // totals.
    for (const std::string comment : {"", "an archive comment"}) {
        SCOPED_TRACE(comment);
        const Listing L = ListFile(dir, "e.zip", Zip({}, "", comment).bytes);
        EXPECT_TRUE(L.ok);
        EXPECT_TRUE(L.entries.empty());
        EXPECT_TRUE(L.errors.empty());
        EXPECT_EQ(L.totalFiles, 0);
        EXPECT_EQ(L.totalUnpacked, 0);
        EXPECT_EQ(L.totalPacked, 0);
        // All totals are 0 with nothing listed, the ratio included.
        EXPECT_EQ(L.totalRatio, 0);
        EXPECT_EQ(L.events.front(), "activate");
        EXPECT_EQ(L.events.back(), "deactivate");
    }
}

TEST(Tessel, DirectoriesOnlyWithShowEmptyDirs) {
    test::ScratchDir dir;
    // "d/" is a directory by its slash and attribute 0x10; "e" has no slash, yet the test expects
    // it reported as "e\" from its attributes alone.
    const Image img =
        Zip({Member{.name = "d/", .data = "", .extAttr = 0x10},
             Member{.name = "e", .data = "", .extAttr = 0x41ED0010}, Member{.name = "d/f.txt"}});
    for (bool show : {false, true}) {
        SCOPED_TRACE(show);
        const Listing L =
            ListFile(dir, "d.zip", img.bytes, [show](TTessel& t) { t.ShowEmptyDirs = show; });
        if (show) {
            EXPECT_EQ(Names(L), (std::vector<std::string>{"d\\", "e\\", "d\\f.txt"}));
            // A shown directory carries no method name.
            EXPECT_EQ(L.entries[0].sCompressionMethod, "");
            EXPECT_EQ(L.totalFiles, 3); // shown directories count
        } else {
            EXPECT_EQ(Names(L), (std::vector<std::string>{"d\\f.txt"}));
            EXPECT_EQ(L.totalFiles, 1);
        }
    }
}

TEST(Tessel, NamesMethodsAndEncryption) {
    struct Case {
        std::string label{};
        Member member{};
        std::string name{};
        std::string method{};
        TEncryptionMethod enc = emNone;
        Int64 packed = 0;
    };
    const std::string data(40, 'x');
    // The builder stores 40 bytes as both sizes. Traditional encryption cases expect 28 packed
    // bytes, the 40 less the 12-byte encryption header; AES and strong encryption keep 40. With
    // method 8, flag 2 gives "DFLT-X" and flag 6 "DFLT-S"; flag 1 alone gives "DFLT-N".
    const std::vector<Case> cases = {
        {"utf-8 flag",
         {.name = "caf\xc3\xa9", .data = data, .flag = 0x800},
         "caf\xc3\xa9",
         "Stored",
         emNone,
         40},
        {"utf-8 bytes, no flag",
         {.name = "caf\xc3\xa9", .data = data},
         "caf\xc3\xa9",
         "Stored",
         emNone,
         40},
        {"cp437, FAT host",
         {.name = "caf\x82", .data = data, .host = 0},
         "caf\xc3\xa9",
         "Stored",
         emNone,
         40},
        {"cp1252, Unix host",
         {.name = "caf\xe9", .data = data},
         "caf\xc3\xa9",
         "Stored",
         emNone,
         40},
        {"unicode path field",
         {.name = "x.txt",
          .data = data,
          .extra =
              [] {
                  std::vector<std::uint8_t> b;
                  // Version 1, the CRC of the stored name "x.txt", then the UTF-8 name; the CRC
                  // matches, so this name replaces the stored one.
                  ByteWriter(b).U8(1).U32(Crc32("x.txt", 5)).Bytes(std::string("\xc3\xbc.txt"));
                  return Extra(kExtraUnicodePath, b);
              }()},
         "\xc3\xbc.txt",
         "Stored",
         emNone,
         40},
        {"stale unicode path field",
         {.name = "x.txt",
          .data = data,
          .extra =
              [] {
                  std::vector<std::uint8_t> b;
                  // The CRC is taken over "y.txt", not the stored "x.txt", so the field is ignored
                  // and the stored name stays.
                  ByteWriter(b).U8(1).U32(Crc32("y.txt", 5)).Bytes(std::string("\xc3\xbc.txt"));
                  return Extra(kExtraUnicodePath, b);
              }()},
         "x.txt",
         "Stored",
         emNone,
         40},
        {"deflate maximum",
         {.name = "m", .data = data, .flag = 2, .method = 8},
         "m",
         "DFLT-X",
         emNone,
         40},
        {"deflate super fast",
         {.name = "s", .data = data, .flag = 6, .method = 8},
         "s",
         "DFLT-S",
         emNone,
         40},
        {"traditional encryption",
         {.name = "t", .data = data, .flag = 1, .method = 8},
         "t",
         "DFLT-N",
         emZip_V2,
         28},
        {"traditional encryption of PPMd",
         {.name = "p", .data = data, .flag = 1, .method = 98},
         "p",
         "PPMDi1",
         emZip_V2,
         28},
        {"AES-256, AE-2",
         {.name = "a", .data = data, .flag = 1, .method = 99, .extra = AesExtra(2, 3, 8)},
         "a",
         "DFLT-N",
         emAes2_256,
         40},
        {"AES-128, AE-1",
         {.name = "b", .data = data, .flag = 1, .method = 99, .extra = AesExtra(1, 1, 0)},
         "b",
         "Stored",
         emAes1_128,
         40},
        {"AES with a bad strength",
         {.name = "c", .data = data, .flag = 1, .method = 99, .extra = AesExtra(2, 4, 8)},
         "c",
         "DFLT-N",
         emUnsupported,
         40},
        {"strong encryption",
         {.name = "d",
          .data = data,
          .flag = 1,
          .method = 8,
          .extra =
              [] {
                  // A strong-encryption field on a flag-1, method-8 member: the test expects
                  // emPkAes2_128 while the method still reads "DFLT-N".
                  std::vector<std::uint8_t> b;
                  ByteWriter(b).U16(2).U16(0x660E).U16(128).U16(1);
                  return Extra(kExtraPkStrong, b);
              }()},
         "d",
         "DFLT-N",
         emPkAes2_128,
         40},
    };
    test::ScratchDir dir;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        const Listing L = ListFile(dir, "n.zip", Zip({k.member}).bytes);
        ASSERT_EQ(L.entries.size(), 1u);
        const TCurrentEntry& e = L.entries[0];
        EXPECT_EQ(e.FileName, k.name);
        EXPECT_EQ(e.sCompressionMethod, k.method);
        EXPECT_EQ(e.EncryptionMethod, k.enc);
        // Encrypted must agree with the method: true for any kind but emNone, emUnsupported
        // included.
        EXPECT_EQ(e.Encrypted, k.enc != emNone);
        EXPECT_EQ(e.PackedSize, k.packed);
        EXPECT_EQ(e.UnpackedSize, 40);
    }
}

// Sizes from a damaged or hostile directory can sum past what a signed 64-bit total holds;
// the totals stop at the largest value.
TEST(Tessel, TotalsSaturate) {
    std::vector<std::uint8_t> z64;
    // Zip64 field with 16 bytes of body: uncompressed 0x7000000000000000, then compressed
    // 0x6000000000000000.
    ByteWriter(z64).U16(kExtraZip64).U16(16).U64(0x7000000000000000ull).U64(0x6000000000000000ull);
    Member big{.name = "big", .data = "", .extra = z64};
    // The builder writes the real sizes; mark both as "in the Zip64 field".
    Image img = Zip({big, big});
    for (std::size_t i = 0; i < 2; ++i) {
        // Each central record is 46 fixed bytes, 3 for "big" and 20 of extra (4 of block header,
        // 16 of body); bytes 20 to 27 of a record are its two 32-bit size fields, set to all ones
        // so the Zip64 values are used.
        const std::size_t at = static_cast<std::size_t>(img.central) + i * (46 + 3 + 20);
        for (std::size_t k = 20; k < 28; ++k)
            img.bytes[at + k] = '\xff';
    }
    test::ScratchDir dir;
    const Listing L = ListFile(dir, "big.zip", img.bytes);
    ASSERT_EQ(L.entries.size(), 2u);
    EXPECT_EQ(L.entries[0].UnpackedSize, 0x7000000000000000);
    EXPECT_EQ(L.entries[0].PackedSize, 0x6000000000000000);
    // Two entries sum to 0xE000000000000000 unpacked and 0xC000000000000000 packed, both past the
    // Int64 maximum, so each total must stop there.
    EXPECT_EQ(L.totalUnpacked, std::numeric_limits<Int64>::max());
    EXPECT_EQ(L.totalPacked, std::numeric_limits<Int64>::max());
}

// ---- damaged directories ----

TEST(Tessel, DamagedDirectories) {
    const Image img = Zip({Member{.name = "one"}, Member{.name = "two"}, Member{.name = "three"}});
    struct Case {
        std::string label;
        std::string bytes;
        std::vector<std::string> names;
        std::vector<int> errors;
    };
    auto patched = [&img](Int64 at, char c) {
        std::string b = img.bytes;
        b[static_cast<std::size_t>(at)] = c;
        return b;
    };
    // Start of the second central record: 46 fixed bytes plus the 3-byte name "one" after the
    // first.
    const Int64 second = img.central + 46 + 3;
    // Byte 29 of a central record is the high byte of the name length, so the name length 3
    // becomes 0x0F03, that is 3843 bytes. local[1] + 33 is the 30-byte local header plus "two", so
    // the header is whole and only its data is cut; local[1] + 29 cuts inside the fixed header.
    const std::vector<Case> cases = {
        // The end record points at a directory whose first record is not one: the probe
        // finds no directory, so the local headers are listed (with the damage reported).
        {"first central signature broken",
         patched(img.central + 2, 'x'),
         {"one", "two", "three"},
         {25281}},
        // A broken record after the first ends the listing without an error.
        {"second central signature broken", patched(second + 2, 'x'), {"one"}, {}},
        // The first record's name runs past the end of the file: 25114, nothing listed.
        {"name length past the end", patched(img.central + 29, '\x0f'), {}, {25114}},
        // Cut inside the directory: no end record, so the local headers are walked.
        {"truncated directory",
         img.bytes.substr(0, static_cast<std::size_t>(second + 20)),
         {"one", "two", "three"},
         {25281}},
        // Cut inside the second entry: its header is whole and listed (the local walk trusts
        // the sizes), then the walk ends; cut inside the header: it is not.
        {"truncated data",
         img.bytes.substr(0, static_cast<std::size_t>(img.local[1] + 33)),
         {"one", "two"},
         {25281}},
        {"truncated header",
         img.bytes.substr(0, static_cast<std::size_t>(img.local[1] + 29)),
         {"one"},
         {25281}},
    };
    test::ScratchDir dir;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        const Listing L = ListFile(dir, "bad.zip", k.bytes);
        // Damage never makes Activate return false, and the walk still ends with "deactivate".
        EXPECT_TRUE(L.ok);
        EXPECT_EQ(Names(L), k.names);
        EXPECT_EQ(L.errors, k.errors);
        EXPECT_EQ(L.events.back(), "deactivate");
    }
}

TEST(Tessel, CorruptHeaderHandlerDecides) {
    const Image img = Zip({Member{.name = "one"}, Member{.name = "two"}});
    // Everything before the directory: local headers and data, but no directory and no end record.
    const std::string noDirectory = img.bytes.substr(0, static_cast<std::size_t>(img.central));
    test::ScratchDir dir;
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel);
        THeaderTypeState seen;
        const Listing L = ListFile(dir, "c.zip", noDirectory, [&](TTessel& t) {
            // The flag arrives true and the handler's choice is copied into it; true cancels the
            // local walk, false lets it list.
            t.OnCorruptZipHeader = [&, cancel](Sender, THeaderTypeState hs, bool& c) {
                EXPECT_TRUE(c);
                seen = hs;
                c = cancel;
            };
        });
        EXPECT_EQ(seen, THeaderTypeState{htLocal});
        const std::vector<std::string> want =
            cancel ? std::vector<std::string>{} : std::vector<std::string>{"one", "two"};
        EXPECT_EQ(Names(L), want);
        // The local walk reports each entry at its own header.
        if (!cancel) {
            EXPECT_EQ(L.offsets, img.local);
        }
        // With a handler to decide, no error is reported; DamagedDirectories has none and gets
        // 25281 for the same situation.
        EXPECT_TRUE(L.errors.empty());
    }
}

// ---- the component's other uses ----

TEST(Tessel, NestedActivateReturnsFalse) {
    test::ScratchDir dir;
    bool nested = true;
    int reads = 0;
    const Listing L = ListFile(dir, "a.zip", Zip({Member{.name = "a"}, Member{.name = "b"}}).bytes,
                               [&](TTessel& t) {
                                   // This replaces Record's OnRead, so L.entries stays empty and
                                   // only reads and nested are counted.
                                   t.OnRead = [&](Sender s, Int64, int) {
                                       ++reads;
                                       nested = static_cast<TTessel&>(s).Activate();
                                   };
                               });
    EXPECT_TRUE(L.ok);
    EXPECT_FALSE(nested);
    // The inner Activate is refused while a walk runs, and both members are still read.
    EXPECT_EQ(reads, 2); // the running walk goes on
}

TEST(Tessel, CancelFromHandlerEndsTheWalkButReportsTotals) {
    test::ScratchDir dir;
    Listing seen;
    const Listing L = ListFile(dir, "a.zip", Zip({Member{.name = "a"}, Member{.name = "b"}}).bytes,
                               [&](TTessel& t) {
                                   t.OnRead = [&](Sender s, Int64, int) {
                                       seen.entries.push_back(s.Entry);
                                       // Cancelling in the first read stops the walk after one
                                       // entry; totals still fire, counting that one entry, and
                                       // deactivate still comes last.
                                       s.Cancel = true;
                                   };
                               });
    EXPECT_TRUE(L.ok);
    EXPECT_EQ(seen.entries.size(), 1u);
    EXPECT_EQ(L.totalFiles, 1);
    EXPECT_EQ(L.events.back(), "deactivate");
}

TEST(Tessel, ActivateNeedsAFileAndOnRead) {
    test::ScratchDir dir;
    const std::string path = dir.Write("a.zip", Zip({Member{.name = "a"}}).bytes);
    TTessel t(std::make_shared<platform::StaticDiskManager>());
    std::vector<std::pair<int, std::string>> errors;
    t.OnError = [&](Sender, const std::string&, const std::string& ext, const std::string&,
                    int code) { errors.emplace_back(code, ext); };
    EXPECT_FALSE(t.Activate()); // nothing bound
    t.SetArchiveFile(path);
    EXPECT_FALSE(t.Activate()); // no OnRead
    // The unbound call reports 25192 with an empty second text; the call without OnRead reports
    // 25281 with "OnRead" as that text.
    EXPECT_EQ(errors, (std::vector<std::pair<int, std::string>>{{25192, ""}, {25281, "OnRead"}}));
}

TEST(Tessel, FilesInArchiveAndQueries) {
    test::ScratchDir dir;
    const std::string path = dir.Write(
        "q.zip", Zip({Member{.name = "a.txt", .data = "alpha"},
                      Member{.name = "sub/a.txt", .data = "longer alpha"},
                      Member{.name = "star*.txt", .data = "s"}, Member{.name = "starX.txt"}})
                     .bytes);
    TTessel t(std::make_shared<platform::StaticDiskManager>());
    t.SetArchiveFile(path);
    t.FileSpec = {"*.*"};
    int reads = 0;
    t.OnRead = [&reads](Sender, Int64, int) { ++reads; };

    std::vector<std::string> names = {"stale"};
    // The vector is cleared before filling, so "stale" is gone; no OnRead fires and stored "/"
    // comes back as "\".
    EXPECT_TRUE(t.FilesInArchive(names));
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub\\a.txt", "star*.txt", "starX.txt"}));
    EXPECT_EQ(reads, 0);

    // Queries match the stored name literally: "a.txt" is not "sub/a.txt", and "*" in a
    // stored name is just a character.
    EXPECT_EQ(t.GetFileUnpackedSize("a.txt"), 5);
    EXPECT_EQ(t.GetFileUnpackedSize("sub/a.txt"), 12);
    EXPECT_EQ(t.GetFileCrc("star*.txt"), Crc32("s", 1));
    // 0 means the archive was read but held no such name; an unbound TTessel gives -1 below.
    EXPECT_EQ(t.GetFileCrc("missing.txt"), 0); // readable archive, no such entry
    // Queries leave FileSpec as it was, so the next Activate lists all four members.
    EXPECT_EQ(t.FileSpec, (std::vector<std::string>{"*.*"}));
    EXPECT_EQ(reads, 0);
    // The walk after a query lists everything again.
    EXPECT_TRUE(t.Activate());
    EXPECT_EQ(reads, 4);

    TTessel unbound(std::make_shared<platform::StaticDiskManager>());
    EXPECT_EQ(unbound.GetFileCrc("a.txt"), -1);
    EXPECT_EQ(unbound.GetFilePackedSize("a.txt"), -1);
    std::vector<std::string> none = {"stale"};
    EXPECT_FALSE(unbound.FilesInArchive(none));
    // A failed FilesInArchive still clears the vector it was given.
    EXPECT_TRUE(none.empty());
}

TEST(Tessel, ActivateOnAStreamClearsExcludeSpec) {
    const Image img = Zip({Member{.name = "a"}, Member{.name = "b"}});
    TMemoryStream32 s(std::vector<std::uint8_t>(img.bytes.begin(), img.bytes.end()));
    TTessel t(std::make_shared<platform::StaticDiskManager>());
    Listing L;
    Record(t, L);
    t.FileSpec = {"*"};
    t.ExcludeSpec = {"a"};
    EXPECT_TRUE(t.Activate(s));
    // Activating on a stream empties ExcludeSpec, so "a" is listed even though it was excluded.
    EXPECT_TRUE(t.ExcludeSpec.empty());
    EXPECT_EQ(Names(L), (std::vector<std::string>{"a", "b"}));
}

TEST(Tessel, ArchiveExtensions) {
    const auto& exts = TTessel::ArchiveExts();
    // 34 extensions, ".ace" first, ".zip" at index 29 and ".7zip" last.
    ASSERT_EQ(exts.size(), 34u);
    EXPECT_EQ(exts.front(), ".ace");
    EXPECT_EQ(exts[29], ".zip");
    EXPECT_EQ(exts.back(), ".7zip");
}

// ---- encoded texts: one entry ----

TEST(Tessel, EncodedTextsListOneEntry) {
    struct Case {
        std::string label;
        std::string text;
        std::string name; // "" for no entry
    };
    // Shared body after each "begin" line; the cases differ only in mode, line ending and what
    // comes before it.
    const std::string uuBody = "M86%C9&5S=\"!W;W)L9`H`\n`\nend\n";
    const std::string b64Headers = "MIME-Version: 1.0\nContent-Type: application/octet-stream\n";
    const std::vector<Case> cases = {
        {"uue 644", "begin 644 hello.txt\n" + uuBody, "hello.txt"},
        {"uue 755, CRLF", "begin 755 run.sh\r\n" + uuBody, "run.sh"},
        {"uue 444", "begin 444 ro.txt\n" + uuBody, ""},
        {"uue after a preamble", "some words first\nbegin 644 late.bin\n" + uuBody, "late.bin"},
        {"base64 part",
         b64Headers + "Content-Transfer-Encoding: base64\n" +
             "Content-Disposition: attachment; filename=\"pic.png\"\n\n" + "aGVsbG8gd29ybGQK\n",
         "pic.png"},
        // MIME header fields come in any order: the name is found past a field between.
        {"base64 with a line between",
         b64Headers + "Content-Transfer-Encoding: base64\n" + "Content-Type: image/png\n" +
             "Content-Disposition: attachment; filename=\"p.png\"\n" + "\naGVsbG8gd29ybGQK\n",
         "p.png"},
    };
    test::ScratchDir dir;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        const std::string path = dir.Write("t.uue", k.text);
        TTessel t(std::make_shared<platform::StaticDiskManager>());
        Listing L;
        Record(t, L);
        t.SetArchiveFile(path);
        // The type is decided when the file is bound, before any walk, and both encoded kinds
        // count as decided.
        const bool decided = t.ArcType() == atUUE || t.ArcType() == atB64;
        if (k.name.empty()) {
            // Either detection already refuses the text or the walk finds no name in it.
            if (decided) {
                EXPECT_TRUE(t.Activate());
            }
            EXPECT_TRUE(L.entries.empty());
            continue;
        }
        ASSERT_TRUE(decided) << ArcTypeId(t.ArcType());
        EXPECT_TRUE(t.Activate());
        ASSERT_EQ(L.entries.size(), 1u);
        const TCurrentEntry& e = L.entries[0];
        EXPECT_EQ(e.FileName, k.name);
        // The whole text is one entry: both sizes equal the text length, with external attributes
        // 32, at offset 0 and file number 1.
        EXPECT_EQ(e.PackedSize, static_cast<Int64>(k.text.size()));
        EXPECT_EQ(e.UnpackedSize, static_cast<Int64>(k.text.size()));
        EXPECT_EQ(e.ExternalAttr, 32);
        EXPECT_EQ(L.filenums, (std::vector<int>{1}));
        EXPECT_EQ(L.offsets, (std::vector<Int64>{0}));
        // The single entry is left out of totalFiles while its size still goes into totalUnpacked.
        EXPECT_EQ(L.totalFiles, 0); // reported, not counted
        EXPECT_EQ(L.totalUnpacked, static_cast<Int64>(k.text.size()));
    }
}

// ---- sets of volumes ----

// A set written by hand: the directory of members spread over volumes of `volume` bytes
// each; the last volume is the .zip. Local headers are placed one per volume before the
// directory so that disk numbers vary.
struct SetImage {
    std::vector<std::string> volumes; // .z01, .z02, ..., then the .zip
    std::vector<DWord> disks;         // the disk of each member's local header
    DWord dirDisk = 0;                // the disk the directory starts on
};

// Builds one continuous image and cuts it into volumeSize-byte volumes. Local headers come first,
// then the directory, then the end record. Each local header's disk and offset are found by
// dividing its absolute position by volumeSize, so a record may straddle two volumes. Each
// member's data is its own name, so its size is the name length.
SetImage SplitSet(int members, std::size_t volumeSize) {
    std::vector<std::uint8_t> all;
    ByteWriter w(all);
    // The split marker leads the image, so every later position counts these 4 bytes.
    w.U32(kSigDataDescriptor);
    struct Pos {
        DWord disk, offset;
    };
    std::vector<Pos> local;
    // Position to disk and offset: with 1000-byte volumes, byte 2345 is disk 2, offset 345.
    auto where = [&](std::size_t at) {
        return Pos{static_cast<DWord>(at / volumeSize), static_cast<DWord>(at % volumeSize)};
    };
    std::vector<std::string> names;
    for (int i = 0; i < members; ++i)
        names.push_back("member" + std::to_string(i) + ".txt");
    for (const std::string& n : names) {
        local.push_back(where(all.size()));
        w.U32(kSigLocal).U16(20).U16(0).U16(0).U32(0x5A216000).U32(Crc32(n.data(), n.size()));
        w.U32(static_cast<DWord>(n.size())).U32(static_cast<DWord>(n.size()));
        w.U16(static_cast<Word>(n.size())).U16(0).Bytes(n).Bytes(n);
    }
    const Pos dir = where(all.size());
    const std::size_t dirStart = all.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        w.U32(kSigCentral).U16(0x0314).U16(20).U16(0).U16(0).U32(0x5A216000);
        w.U32(Crc32(n.data(), n.size())).U32(static_cast<DWord>(n.size()));
        w.U32(static_cast<DWord>(n.size())).U16(static_cast<Word>(n.size())).U16(0).U16(0);
        // Disk of the local header, internal and external attributes 0, then the offset within
        // that disk.
        w.U16(static_cast<Word>(local[i].disk)).U16(0).U32(0).U32(local[i].offset).Bytes(n);
    }
    const std::size_t dirSize = all.size() - dirStart;
    const Pos end = where(all.size());
    // End record: its own disk, the directory's first disk, 0 entries on this disk, the member
    // total, the directory size and its offset within its first disk, then a comment length of 0.
    w.U32(kSigEnd).U16(static_cast<Word>(end.disk)).U16(static_cast<Word>(dir.disk));
    w.U16(0).U16(static_cast<Word>(members)).U32(static_cast<DWord>(dirSize)).U32(dir.offset);
    w.U16(0);
    SetImage s;
    s.dirDisk = dir.disk;
    for (const Pos& p : local)
        s.disks.push_back(p.disk);
    // The final slice, possibly short, becomes the .zip.
    for (std::size_t at = 0; at < all.size(); at += volumeSize)
        s.volumes.emplace_back(
            all.begin() + static_cast<std::ptrdiff_t>(at),
            all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + volumeSize)));
    return s;
}

TEST(Tessel, SplitSetDirectoryAcrossVolumes) {
    // 60 members: about 3.4 KB of local data and 3.5 KB of directory over 1000-byte
    // volumes, so the directory runs through four volumes, records straddling them.
    const SetImage set = SplitSet(60, 1000);
    ASSERT_GE(set.volumes.size() - set.dirDisk, 4u);
    test::ScratchDir dir;
    const std::size_t last = set.volumes.size() - 1;
    // Volume files are numbered from 1: disk 0 goes to set.z01, and the last slice is written as
    // set.zip.
    for (std::size_t i = 0; i < last; ++i)
        dir.Write(ZipSplitVolumeName("set.zip", static_cast<int>(i) + 1), set.volumes[i]);
    const std::string path = dir.Write("set.zip", set.volumes[last]);

    struct Case {
        std::string label;
        bool handler;
        std::string missing; // a volume removed for the case
        std::size_t wantEntries;
        std::vector<int> wantErrors;
    };
    const std::vector<Case> cases = {
        {"all volumes", true, "", 60, {}},
        {"no handler", false, "", 0, {25281}},
        {"a volume missing", true, "set.z04", 0, {25361}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        std::string removed;
        // The volume is saved and removed only for this case, then written back after the walk, so
        // later cases see the whole set.
        if (!k.missing.empty()) {
            removed = test::ReadFileBytes(dir / k.missing);
            std::remove((dir / k.missing).c_str());
        }
        TTessel t(std::make_shared<platform::StaticDiskManager>());
        Listing L;
        Record(t, L);
        std::vector<int> asked;
        if (k.handler)
            t.OnNextVolume = [&](Sender, std::string& name, int id, bool exists, bool& cancel) {
                asked.push_back(id);
                EXPECT_EQ(name, dir / ZipSplitVolumeName("set.zip", id));
                // Cancelling when the asked-for file is absent ends the walk with 25361 in the
                // missing-volume case.
                cancel = !exists;
            };
        t.SetArchiveFile(path);
        ASSERT_EQ(t.ArcType(), atZipMV);
        t.FileSpec = {"*"};
        EXPECT_TRUE(t.Activate());
        if (!k.missing.empty()) dir.Write(k.missing, removed);
        EXPECT_EQ(L.errors, k.wantErrors);
        // Entries are reported while the walk runs, so a missing later volume keeps those
        // listed before it; here the directory starts before the missing one.
        if (k.wantEntries == 60) {
            ASSERT_EQ(L.entries.size(), 60u);
            for (int i = 0; i < 60; ++i) {
                const TCurrentEntry& e = L.entries[static_cast<std::size_t>(i)];
                EXPECT_EQ(e.FileName, "member" + std::to_string(i) + ".txt");
                EXPECT_EQ(e.UnpackedSize, static_cast<Int64>(e.FileName.size()));
            }
            // Each entry names the volume file that holds its data.
            for (std::size_t i = 0; i < 60; i += 7) {
                const DWord disk = set.disks[i];
                EXPECT_EQ(L.entries[i].VolumeName,
                          disk == last
                              ? path
                              : dir / ZipSplitVolumeName("set.zip", static_cast<int>(disk) + 1));
            }
            // Asked for each volume the directory runs through, before the last one.
            std::vector<int> wantAsked;
            // ids are 1-based volume numbers, so this runs from the directory's first disk up to
            // the one before the .zip; the .zip itself is never asked for.
            for (std::size_t v = set.dirDisk + 1; v <= last; ++v)
                wantAsked.push_back(static_cast<int>(v));
            EXPECT_EQ(asked, wantAsked);
        } else {
            EXPECT_LT(L.entries.size(), 60u);
        }
    }
}

TEST(Tessel, SplitVolumeNames) {
    EXPECT_EQ(ZipSplitVolumeName("/a/set.zip", 1), "/a/set.z01");
    EXPECT_EQ(ZipSplitVolumeName("/a/set.zip", 99), "/a/set.z99");
    // Past 99 the number takes three digits; a name with no extension gets one appended, and a dot
    // in a folder name is left alone.
    EXPECT_EQ(ZipSplitVolumeName("/a/set.zip", 100), "/a/set.z100");
    EXPECT_EQ(ZipSplitVolumeName("/a.b/set", 2), "/a.b/set.z02");
    EXPECT_EQ(ZipDiskLabelToNum("PKBACK# 003"), 3);
    EXPECT_EQ(ZipDiskLabelToNum("pkback# 12"), 12);
    // The label prefix is matched regardless of case; any other label gives 0.
    EXPECT_EQ(ZipDiskLabelToNum("BACKUP 3"), 0);
}

} // namespace
} // namespace orvex

namespace orvex {
namespace {

// A spanned set on one drive: each disk carries the same file name and a "PKBACK# nnn"
// label; the handlers swap the disk by rewriting the file and the label.
TEST(Tessel, SpannedSetAsksForTheDisksItNeeds) {
    // 30 members over 1800-byte volumes give exactly two disks, checked below.
    const SetImage set = SplitSet(30, 1800);
    ASSERT_EQ(set.volumes.size(), 2u);
    ASSERT_EQ(set.dirDisk, 0u); // the directory starts on the first disk, ends on the second
    test::ScratchDir dir;
    const std::string path = dir / "span.zip";
    auto drive = std::make_shared<platform::StaticDiskManager>();
    // Writing the chosen volume over span.zip and relabelling the drive simulates a disk swap;
    // disk index 0 gets label "PKBACK# 001".
    auto insert = [&](std::size_t disk) {
        dir.Write("span.zip", set.volumes[disk]);
        platform::DriveInfo info;
        info.Kind = platform::DriveKind::Removable;
        info.Removable = true;
        info.Label = "PKBACK# 00" + std::to_string(disk + 1);
        drive->Set(info);
    };

    for (bool handlers : {true, false}) {
        SCOPED_TRACE(handlers);
        // Every run starts with the last disk in the drive, as a user would insert it.
        insert(1);
        TTessel t(drive);
        Listing L;
        Record(t, L);
        std::vector<std::string> asked;
        if (handlers) {
            // Recorded and cancelling, but never expected to be asked, since the last disk is
            // already inserted.
            t.OnGetZipLastDisk = [&](Sender, bool& cancel) {
                asked.push_back("last");
                cancel = true;
            };
            t.OnGetZipFirstDisk = [&](Sender, bool&) {
                asked.push_back("first");
                insert(0);
            };
            t.OnGetZipNextDisk = [&](Sender, const std::string& volume, bool&) {
                asked.push_back("next " + volume);
                insert(1);
            };
        }
        t.SetArchiveFile(path);
        ASSERT_EQ(t.ArcType(), atZipDS);
        t.FileSpec = {"*"};
        EXPECT_TRUE(t.Activate());
        if (!handlers) {
            EXPECT_TRUE(L.entries.empty());
            EXPECT_EQ(L.errors, (std::vector<int>{25281}));
            continue;
        }
        // Asked for the first disk, then for disk "2" once the directory runs onto it.
        EXPECT_EQ(asked, (std::vector<std::string>{"first", "next 2"}));
        ASSERT_EQ(L.entries.size(), 30u);
        EXPECT_EQ(L.entries[0].FileName, "member0.txt");
        EXPECT_EQ(L.entries[29].FileName, "member29.txt");
        for (std::size_t i = 0; i < 30; ++i)
            EXPECT_EQ(L.entries[i].VolumeName, "PKBACK# 00" + std::to_string(set.disks[i] + 1));
        EXPECT_TRUE(L.errors.empty());
    }
}

} // namespace
} // namespace orvex
