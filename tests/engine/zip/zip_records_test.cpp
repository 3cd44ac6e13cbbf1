/*
 * Checks three things: which four-byte signatures VerSig accepts for each record kind and whether
 * it marks them enciphered; that each fixed record reads every field from its byte position and
 * writes the same bytes back; and how ParseZipExtraFields and ResolveEntrySizes combine extra
 * fields with an entry's 32-bit values. The helpers Hex, Le, Cat, Area and UnicodeField build the
 * input bytes. The cases go straight to these functions, so each one pins down a single rule of
 * record or field layout.
 */
#include "engine/zip/zip_records.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

namespace orvex {
namespace {

// Turns a spaced hex string into bytes, two digits per byte, so layouts can be written field by
// field, e.g. "504B 0304" gives {0x50, 0x4B, 0x03, 0x04}.
std::vector<std::uint8_t> Hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits.push_back(c);
    // The loop stops at i + 1 < size, so an odd last digit is dropped rather than read past the
    // string: "ABC" gives only {0xAB}.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(ZipRecords, VerSigAcceptsTheFourVariantsOfEachKind) {
    struct Case {
        const char* bytes;
        THeaderType asked;
        THeaderType kind;
        bool enciphered;
    };
    // Each row is the raw signature, the kind asked for, the kind VerSig must return and the
    // enciphered flag it must report.
    const Case cases[] = {
        {"PK\x03\x04", htLocal, htLocal, false},
        {"PL\x03\x04", htLocal, htLocal, true},
        {"PM\x03\x04", htLocal, htLocal, false},
        {"PN\x03\x04", htLocal, htLocal, true},
        {"PO\x03\x04", htLocal, htNone, false},
        {"PJ\x03\x04", htLocal, htNone, false},
        {"PK\x01\x02", htCentral, htCentral, false},
        {"PL\x01\x02", htCentral, htCentral, true},
        {"PM\x01\x02", htCentral, htCentral, false},
        {"PN\x01\x02", htCentral, htCentral, true},
        {"PK\x05\x06", htEnding, htEnding, false},
        {"PL\x05\x06", htEnding, htEnding, true},
        {"P[\x05\x06", htEnding, htEnding, false},
        {"P\\\x05\x06", htEnding, htEnding, true},
        {"PM\x05\x06", htEnding, htNone, false},
        {"P[\x03\x04", htLocal, htNone, false},
        // another kind's signature is not this kind
        {"PK\x01\x02", htLocal, htNone, false},
        {"PK\x03\x04", htCentral, htNone, false},
        {"PK\x03\x04", htEnding, htNone, false},
        {"PK\x06\x06", htEnding, htNone, false},
        {"PK\x07\x08", htLocal, htNone, false},
        {"QK\x03\x04", htLocal, htNone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bytes, 4) + " as " + std::to_string(c.asked));
        const auto* b = reinterpret_cast<const std::uint8_t*>(c.bytes);
        // Bytes are assembled little-endian, as they are read from a file: "PK\x03\x04" becomes
        // 0x04034B50. b[3] is widened to DWord first so the shift by 24 does not shift into the
        // sign bit of an int.
        const DWord sig = b[0] | (b[1] << 8) | (b[2] << 16) | (DWord{b[3]} << 24);
        // The flag starts as the opposite of the expected answer, so the check below only passes
        // if VerSig writes it. For rejected signatures it starts true, which means VerSig must
        // clear it even when it returns htNone.
        bool enc = !c.enciphered;
        EXPECT_EQ(VerSig(sig, c.asked, &enc), c.kind);
        EXPECT_EQ(enc, c.enciphered);
    }
}

// Each record against its layout, written out byte by byte with a distinct value per field.
TEST(ZipRecords, LayoutsReadAndWriteTheDocumentedBytes) {
    // run parses the record from the cursor, checks every field and returns the bytes that Write
    // produces, so one lambda covers both directions.
    struct Case {
        const char* name;
        std::string hex;
        // parses, checks the fields, writes back
        std::function<std::vector<std::uint8_t>(ByteCursor&)> run;
    };
    // Each field holds a distinct value, so a field read from the wrong offset or with the wrong
    // width fails its own check. All values are little-endian, e.g. "1400" is 0x14.
    const Case cases[] = {
        {"local", "504B0304 1400 0808 0800 3B6C215A EFBEADDE 44332211 88776655 0900 0A00",
         [](ByteCursor& c) {
             TLocal h;
             h.Read(c);
             EXPECT_EQ(h.SignAtr, kSigLocal);
             EXPECT_EQ(h.VersionNeededToExtract, 0x14);
             EXPECT_EQ(h.zc.BitFlag, 0x0808);
             EXPECT_EQ(h.zc.CompressType, 8);
             // FileDate covers the time and date words as one 32-bit value: bytes 3B 6C 21 5A read
             // as 0x5A216C3B.
             EXPECT_EQ(h.zc.FileDate, 0x5A216C3Bu);
             EXPECT_EQ(h.zc.CRC32, 0xDEADBEEFu);
             EXPECT_EQ(h.zc.PackedSize, 0x11223344u);
             EXPECT_EQ(h.zc.UnpackedSize, 0x55667788u);
             EXPECT_EQ(h.zc.FileNameLen, 9);
             EXPECT_EQ(h.zc.ExtraFieldLen, 10);
             std::vector<std::uint8_t> out;
             ByteWriter w(out);
             h.Write(w);
             return out;
         }},
        {"central",
         "504B0102 1403 1400 0808 0800 3B6C215A EFBEADDE 44332211 88776655 0900 0A00 0B00 0C00 "
         "0D00 0000A481 04030201",
         [](ByteCursor& c) {
             TCentral h;
             h.Read(c);
             EXPECT_EQ(h.SignAtr, kSigCentral);
             // Bytes 14 03 give 0x0314, so the high byte of VersionMadeBy is the first byte after
             // the low one.
             EXPECT_EQ(h.VersionMadeBy, 0x0314);
             EXPECT_EQ(h.MinVerNum, 0x14);
             EXPECT_EQ(h.zc.CRC32, 0xDEADBEEFu);
             EXPECT_EQ(h.zc.ExtraFieldLen, 10);
             EXPECT_EQ(h.CommentLen, 11);
             EXPECT_EQ(h.DiskNumberStart, 12);
             EXPECT_EQ(h.InternalAttr, 13);
             // Bytes 00 00 A4 81 give 0x81A40000, so the attribute bits sit in the upper 16 bits.
             EXPECT_EQ(h.ExternalAttr, 0x81A40000u);
             EXPECT_EQ(h.RelativeOffsetOfLocalHeader, 0x01020304u);
             std::vector<std::uint8_t> out;
             ByteWriter w(out);
             h.Write(w);
             return out;
         }},
        {"end", "504B0506 0100 0200 0300 0400 05060708 090A0B0C 0D00",
         [](ByteCursor& c) {
             TEnd h;
             h.Read(c);
             EXPECT_EQ(h.NumberOfThisDisk, 1);
             EXPECT_EQ(h.DiskWithStartOfCentral, 2);
             EXPECT_EQ(h.EntriesOnDisk, 3);
             EXPECT_EQ(h.TotalEntries, 4);
             EXPECT_EQ(h.SizeOfCentralDir, 0x08070605u);
             EXPECT_EQ(h.CentralDirOffset, 0x0C0B0A09u);
             EXPECT_EQ(h.CommentLen, 13);
             std::vector<std::uint8_t> out;
             ByteWriter w(out);
             h.Write(w);
             return out;
         }},
        {"engine 64-bit end",
         "505B0506 01000000 02000000 0300000000000000 0400000000000000 0500000000000001 "
         "0600000000000002 0700",
         [](ByteCursor& c) {
             // Its signature bytes "P[\x05\x06" are one of the end-record variants VerSig accepts.
             // After them come 32-bit disk numbers, 64-bit counts, a 64-bit size and offset, and a
             // 16-bit comment length.
             TTessel_End64 h;
             h.Read(c);
             EXPECT_EQ(h.SignAtr, kSigEngineEnd64);
             EXPECT_EQ(h.NumberOfThisDisk, 1u);
             EXPECT_EQ(h.DiskWithStartOfCentral, 2u);
             EXPECT_EQ(h.EntriesOnDisk, 3u);
             EXPECT_EQ(h.TotalEntries, 4u);
             EXPECT_EQ(h.SizeOfCentralDir, 0x0100000000000005u);
             EXPECT_EQ(h.CentralDirOffset, 0x0200000000000006u);
             EXPECT_EQ(h.CommentLen, 7);
             std::vector<std::uint8_t> out;
             ByteWriter w(out);
             h.Write(w);
             return out;
         }},
        {"Zip64 end",
         "504B0606 2C00000000000000 2D00 2E00 01000000 02000000 0300000000000000 "
         "0400000000000000 0500000000000000 0600000001000000",
         [](ByteCursor& c) {
             TWZip_END64 h;
             h.Read(c);
             // The record states its own remaining size, 0x2C = 44, as a 64-bit value right after
             // the signature.
             EXPECT_EQ(h.SizeOf_TWZIP_END64, 44u);
             EXPECT_EQ(h.VersionMadeBy, 45);
             EXPECT_EQ(h.VersionRequired, 46);
             EXPECT_EQ(h.NumberOfThisDisk, 1u);
             EXPECT_EQ(h.DiskWithStartOfCentral, 2u);
             EXPECT_EQ(h.EntriesInCentralDirThisDisk, 3u);
             EXPECT_EQ(h.EntriesInCentralDirTotal, 4u);
             EXPECT_EQ(h.SizeOfCentralDir, 5u);
             // Bytes 06 00 00 00 01 00 00 00 give 0x100000006, showing the offset is read as a
             // full 64-bit value, not truncated to 32 bits.
             EXPECT_EQ(h.RelativeOffsetOfCentralHeader, 0x100000006u);
             std::vector<std::uint8_t> out;
             ByteWriter w(out);
             h.Write(w);
             return out;
         }},
        {"Zip64 locator", "504B0607 01000000 0800000000000080 03000000",
         [](ByteCursor& c) {
             TWZipLocator h;
             h.Read(c);
             EXPECT_EQ(h.DiskWithStartOfCentral, 1u);
             // The top byte 0x80 sets the highest bit. The expected value 0x8000000000000008 shows
             // the offset is read unsigned, without sign extension.
             EXPECT_EQ(h.RelativeOffsetOfCentralHeader, 0x8000000000000008u);
             EXPECT_EQ(h.TotalNumberOfDisks, 3u);
             std::vector<std::uint8_t> out;
             ByteWriter w(out);
             h.Write(w);
             return out;
         }},
    };
    // For every layout the bytes written back must equal the input, and the cursor must be in a
    // good state with nothing left over. Reading too little or too much therefore fails here, not
    // just a wrong value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = Hex(c.hex);
        ByteCursor cursor(bytes);
        EXPECT_EQ(c.run(cursor), bytes);
        EXPECT_TRUE(cursor.Ok());
        EXPECT_EQ(cursor.Remaining(), 0u);
    }
}

// ---- extra fields ----

struct Field {
    // One extra field: its 16-bit id and the body that follows its length word.
    Word id;
    std::vector<std::uint8_t> body;
};

// Lays the fields out back to back, each as id, 16-bit body length, then the body, which is the
// form ParseZipExtraFields walks.
std::vector<std::uint8_t> Area(const std::vector<Field>& fields) {
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    for (const Field& f : fields)
        w.U16(f.id).U16(static_cast<Word>(f.body.size())).Bytes(f.body);
    return out;
}

// Writes each value in width bytes, least significant first. Bits above the width are dropped:
// Le({0x1234}, 2) gives {0x34, 0x12}.
std::vector<std::uint8_t> Le(std::initializer_list<std::uint64_t> values, int width = 8) {
    std::vector<std::uint8_t> out;
    for (std::uint64_t v : values)
        for (int i = 0; i < width; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

// Joins byte pieces in order, so a field body can mix widths, e.g. a flag byte followed by 32-bit
// times.
std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds a Unicode path body: version byte 1, the zlib CRC-32 (seed 0) of the raw header name,
// then the UTF-8 name. The parser keeps the path only when this CRC matches the raw name it is
// given.
std::vector<std::uint8_t> UnicodeField(const std::string& raw, const std::string& utf8) {
    std::vector<std::uint8_t> b{1};
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())));
    const auto c = Le({crc}, 4);
    b.insert(b.end(), c.begin(), c.end());
    b.insert(b.end(), utf8.begin(), utf8.end());
    return b;
}

TEST(ZipRecords, ExtraFields) {
    // A 32-bit size or offset equal to this value is saturated, which is what tells the parser to
    // take the real value from the Zip64 field.
    constexpr DWord kSat = 0xFFFFFFFF;
    // The entry's raw header name, passed to the parser as rawBytes and used only for the Unicode
    // path CRC check.
    const std::string raw = "na\x8Fve.txt";
    struct Case {
        const char* name;
        TExtraMode mode;
        // The values are, in order, unpacked size, packed size, local header offset and disk
        // number; the disk number saturates at 0xFFFF. In the Zip64 field only the saturated ones
        // appear, in that same order.
        TZip32Values values;
        std::vector<std::uint8_t> area;
        std::function<void(const TZipExtraFields&, const TZipEntrySizes&)> check;
    };
    // The "too short" case gives 4 bytes for an 8-byte value, so the value is not taken and the
    // size stays saturated. In the engine 0x0064 field the high words come in the order packed,
    // unpacked, offset, unlike Zip64. With {1, 2, 3, 0} and highs 0x10, 0x20, 0x30, the packed
    // size is 0x10 << 32 | 2.
    const Case cases[] = {
        {"Zip64 central, all three saturated",
         TExtraMode::Central,
         {kSat, kSat, kSat, 0},
         Area({{0x0001, Le({0x100000005, 0x100000003, 0x200000000})}}),
         [](const TZipExtraFields& x, const TZipEntrySizes& s) {
             EXPECT_FALSE(x.Malformed);
             EXPECT_EQ(s.UnpackedSize, 0x100000005);
             EXPECT_EQ(s.PackedSize, 0x100000003);
             EXPECT_EQ(s.OffsetToLocal, 0x200000000);
         }},
        {"Zip64 central, only the packed size saturated",
         TExtraMode::Central,
         {5, kSat, 7, 0},
         Area({{0x0001, Le({0x123456789})}}),
         [](const TZipExtraFields&, const TZipEntrySizes& s) {
             EXPECT_EQ(s.UnpackedSize, 5);
             EXPECT_EQ(s.PackedSize, 0x123456789);
             EXPECT_EQ(s.OffsetToLocal, 7);
         }},
        {"Zip64 local mode has no offset",
         TExtraMode::Local,
         {kSat, kSat, kSat, 0},
         Area({{0x0001, Le({10, 20, 30})}}),
         [](const TZipExtraFields& x, const TZipEntrySizes& s) {
             EXPECT_EQ(s.UnpackedSize, 10);
             EXPECT_EQ(s.PackedSize, 20);
             EXPECT_FALSE(x.Zip64Offset.has_value());
         }},
        {"Zip64 value of exactly 0xFFFFFFFF",
         TExtraMode::Central,
         {kSat, 100, 0, 0},
         Area({{0x0001, Le({0xFFFFFFFF})}}),
         [](const TZipExtraFields&, const TZipEntrySizes& s) {
             EXPECT_EQ(s.UnpackedSize, 4294967295);
             EXPECT_EQ(s.PackedSize, 100);
         }},
        {"Zip64 field too short for its value",
         TExtraMode::Central,
         {kSat, 1, 0, 0},
         Area({{0x0001, Le({9}, 4)}}),
         [](const TZipExtraFields& x, const TZipEntrySizes& s) {
             EXPECT_FALSE(x.Zip64Unpacked.has_value());
             EXPECT_EQ(s.UnpackedSize, 0xFFFFFFFF);
         }},
        {"Zip64 disk number",
         TExtraMode::Central,
         {1, 1, kSat, 0xFFFF},
         Area({{0x0001,
                [] {
                    auto b = Le({0x300000000});
                    auto d = Le({4}, 4);
                    b.insert(b.end(), d.begin(), d.end());
                    return b;
                }()}}),
         [](const TZipExtraFields&, const TZipEntrySizes& s) {
             EXPECT_EQ(s.OffsetToLocal, 0x300000000);
             EXPECT_EQ(s.DiskNumberStart, 4u);
         }},
        {"Zip64 value beyond a signed size",
         TExtraMode::Central,
         {kSat, 1, 0, 0},
         Area({{0x0001, Le({0x8000000000000000})}}),
         [](const TZipExtraFields&, const TZipEntrySizes& s) { EXPECT_TRUE(s.Overflow); }},
        {"engine high words",
         TExtraMode::Central,
         {1, 2, 3, 0},
         Area({{0x0064, Le({0x10, 0x20, 0x30, 0}, 2)}}),
         [](const TZipExtraFields& x, const TZipEntrySizes& s) {
             ASSERT_TRUE(x.High.has_value());
             EXPECT_EQ(s.PackedSize, (Int64{0x10} << 32) | 2);
             EXPECT_EQ(s.UnpackedSize, (Int64{0x20} << 32) | 1);
             EXPECT_EQ(s.OffsetToLocal, (Int64{0x30} << 32) | 3);
         }},
        {"a Zip64 value wins over a high word",
         TExtraMode::Central,
         {kSat, 2, 0, 0},
         Area({{0x0064, Le({0, 0x20, 0, 0}, 2)}, {0x0001, Le({77})}}),
         [](const TZipExtraFields&, const TZipEntrySizes& s) { EXPECT_EQ(s.UnpackedSize, 77); }},
        {"Unicode path naming this header",
         TExtraMode::Central,
         {},
         Area({{0x7075, UnicodeField(raw, "na\xC3\xAFve.txt")}}),
         [](const TZipExtraFields& x, const TZipEntrySizes&) {
             ASSERT_TRUE(x.UnicodePath.has_value());
             EXPECT_EQ(*x.UnicodePath, "na\xC3\xAFve.txt");
             EXPECT_FALSE(x.UnicodePathStale);
         }},
        {"stale Unicode path (name changed since)",
         TExtraMode::Central,
         {},
         Area({{0x7075, UnicodeField("old.txt", "other.txt")}}),
         [](const TZipExtraFields& x, const TZipEntrySizes&) {
             EXPECT_FALSE(x.UnicodePath.has_value());
             EXPECT_TRUE(x.UnicodePathStale);
         }},
        {"WinZip AES, strong encryption, NTFS times",
         TExtraMode::Central,
         {},
         Area({{0x9901, {0x02, 0x00, 'A', 'E', 0x03, 0x08, 0x00}},
               {0x0017, Le({2, 0x660E, 256, 1}, 2)},
               {0x000A,
                [] {
                    auto b = Le({0}, 4);
                    auto t = Le({1, 24}, 2);
                    auto times = Le({111, 222, 333});
                    b.insert(b.end(), t.begin(), t.end());
                    b.insert(b.end(), times.begin(), times.end());
                    return b;
                }()}}),
         [](const TZipExtraFields& x, const TZipEntrySizes&) {
             // AES body 02 00 'A' 'E' 03 08 00 reads as version 2, vendor 0x4541 ("AE"
             // little-endian), strength 3 and a 16-bit compression type 8. The NTFS body is 4
             // reserved bytes, tag 1, size 24, then mtime, atime and ctime as 64-bit values.
             ASSERT_TRUE(x.Aes && x.PkStrong && x.Ntfs);
             EXPECT_EQ(x.Aes->VendorVersion, 2);
             EXPECT_EQ(x.Aes->VendorID, 0x4541);
             EXPECT_EQ(x.Aes->Strength, 3);
             EXPECT_EQ(x.Aes->CompressType, 8);
             EXPECT_EQ(x.PkStrong->Format, 2);
             EXPECT_EQ(x.PkStrong->AlgId, 0x660E);
             EXPECT_EQ(x.PkStrong->BitLen, 256);
             EXPECT_EQ(x.Ntfs->AttributeTag, 1);
             EXPECT_EQ(x.Ntfs->Mtime, 111u);
             EXPECT_EQ(x.Ntfs->Atime, 222u);
             EXPECT_EQ(x.Ntfs->Ctime, 333u);
             EXPECT_FALSE(x.Malformed);
         }},
        {"unknown fields are skipped",
         TExtraMode::Central,
         {kSat, 0, 0, 0},
         Area({{0x7855, {1, 2, 3, 4, 5}}, {0x0001, Le({42})}}),
         [](const TZipExtraFields& x, const TZipEntrySizes& s) {
             EXPECT_FALSE(x.Malformed);
             EXPECT_EQ(s.UnpackedSize, 42);
         }},
        // Exact times. 1577880001 is 2020-01-01 12:00:01 UTC, an odd second DOS time cannot
        // hold.
        {"extended timestamp (local: mtime and atime)",
         TExtraMode::Local,
         {},
         Area({{0x5455, Cat({{0x03}, Le({1577880001, 1600000000}, 4)})}}),
         [](const TZipExtraFields& x, const TZipEntrySizes&) {
             // In local mode each time named in the flags byte follows in order. In central mode
             // only the mtime follows, whatever the flags say. Flags 0x02 name no mtime, so none
             // is set and the field is still well formed.
             ASSERT_TRUE(x.ExactMtime.has_value());
             EXPECT_EQ(*x.ExactMtime, (std::pair<Int64, std::uint32_t>{1577880001, 0}));
             EXPECT_FALSE(x.Malformed);
         }},
        {"extended timestamp (central: flags name three times, mtime alone follows)",
         TExtraMode::Central,
         {},
         Area({{0x5455, Cat({{0x07}, Le({1577880001}, 4)})}}),
         [](const TZipExtraFields& x, const TZipEntrySizes&) {
             ASSERT_TRUE(x.ExactMtime.has_value());
             EXPECT_EQ(x.ExactMtime->first, 1577880001);
         }},
        {"extended timestamp before 1970 is signed",
         TExtraMode::Central,
         {},
         Area({{0x5455, {0x01, 0xFF, 0xFF, 0xFF, 0xFF}}}),
         [](const TZipExtraFields& x, const TZipEntrySizes&) {
             ASSERT_TRUE(x.ExactMtime.has_value());
             // The 32-bit time is signed: bytes FF FF FF FF give -1, one second before the Unix
             // epoch.
             EXPECT_EQ(x.ExactMtime->first, -1);
         }},
        {"extended timestamp without an mtime",
         TExtraMode::Local,
         {},
         Area({{0x5455, Cat({{0x02}, Le({1577880001}, 4)})}}),
         [](const TZipExtraFields& x, const TZipEntrySizes&) {
             EXPECT_FALSE(x.ExactMtime.has_value());
             EXPECT_FALSE(x.Malformed);
         }},
        {"Unix field: atime, then mtime, uid, gid",
         TExtraMode::Central,
         {},
         Area({{0x000D, Cat({Le({1600000000, 1577880001}, 4), Le({1000, 1000}, 2)})}}),
         [](const TZipExtraFields& x, const TZipEntrySizes&) {
             // The Unix field holds atime first, so the mtime is the second 32-bit value. The next
             // case shows an extended timestamp overrides it even when the Unix field comes first.
             ASSERT_TRUE(x.ExactMtime.has_value());
             EXPECT_EQ(*x.ExactMtime, (std::pair<Int64, std::uint32_t>{1577880001, 0}));
         }},
        {"extended timestamp before the Unix field",
         TExtraMode::Central,
         {},
         Area({{0x000D, Le({1, 2, 3}, 4)}, {0x5455, Cat({{0x01}, Le({1577880001}, 4)})}}),
         [](const TZipExtraFields& x, const TZipEntrySizes&) {
             ASSERT_TRUE(x.ExactMtime.has_value());
             EXPECT_EQ(x.ExactMtime->first, 1577880001);
         }},
        {"NTFS times to 100 ns before the extended timestamp",
         TExtraMode::Central,
         {},
         Area({{0x5455, Cat({{0x01}, Le({5}, 4)})},
               {0x000A,
                Cat({Le({0}, 4), Le({1, 24}, 2),
                     Le({(1577880001ull + 11644473600ull) * 10000000ull + 1234567, 0, 0})})}}),
         [](const TZipExtraFields& x, const TZipEntrySizes&) {
             // NTFS ticks are 100 ns counted from an epoch 11644473600 s before the Unix one. The
             // extra 1234567 ticks become 123456700 ns, and the NTFS time overrides the extended
             // timestamp's 5.
             ASSERT_TRUE(x.ExactMtime.has_value());
             EXPECT_EQ(*x.ExactMtime, (std::pair<Int64, std::uint32_t>{1577880001, 123456700}));
         }},
        {"NTFS field without an mtime leaves the DOS time",
         TExtraMode::Central,
         {},
         Area({{0x000A, Cat({Le({0}, 4), Le({1, 24}, 2), Le({0, 0, 0})})}}),
         [](const TZipExtraFields& x, const TZipEntrySizes&) {
             // An NTFS mtime of zero still records the field but sets no exact time.
             EXPECT_TRUE(x.Ntfs.has_value());
             EXPECT_FALSE(x.ExactMtime.has_value());
         }},
        {"field running past the area",
         TExtraMode::Central,
         {kSat, 0, 0, 0},
         [] {
             // A valid Zip64 field followed by an AES field cut two bytes short of its stated
             // length: the earlier value survives, the cut field is dropped, and Malformed is set.
             auto a = Area({{0x0001, Le({42})}});
             auto bad = Area({{0x9901, {2, 0, 'A', 'E', 3, 8, 0}}});
             bad.resize(bad.size() - 2);
             a.insert(a.end(), bad.begin(), bad.end());
             return a;
         }(),
         [](const TZipExtraFields& x, const TZipEntrySizes& s) {
             EXPECT_TRUE(x.Malformed);
             EXPECT_FALSE(x.Aes.has_value());
             EXPECT_EQ(s.UnpackedSize, 42);
         }},
        {"bytes too few for a field header",
         TExtraMode::Central,
         {},
         {0x01, 0x00, 0x00},
         [](const TZipExtraFields& x, const TZipEntrySizes&) { EXPECT_TRUE(x.Malformed); }},
        {"known field shorter than its content",
         TExtraMode::Central,
         {},
         Area({{0x9901, {2, 0, 'A'}}}),
         [](const TZipExtraFields& x, const TZipEntrySizes&) {
             // The length word states 3 bytes, which is inside the area but too few for the 7-byte
             // AES body, so the field is rejected as malformed instead of partly read.
             EXPECT_TRUE(x.Malformed);
             EXPECT_FALSE(x.Aes.has_value());
         }},
    };
    const std::vector<std::uint8_t> rawBytes(raw.begin(), raw.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sizes are resolved from the parsed fields and the same 32-bit values, so each check sees
        // both what was parsed and how it changed the entry's sizes.
        const TZipExtraFields x = ParseZipExtraFields(c.area, c.mode, c.values, rawBytes);
        c.check(x, ResolveEntrySizes(c.values, x));
    }
}

} // namespace
} // namespace orvex
