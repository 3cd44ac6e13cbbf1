/*
 * Checks the central- and local-record readers against byte images built by hand. Central() lays
 * out one central record field by field, and the extra-field helpers add Zip64 and Unicode path
 * blocks to it. Each test reads the image back through a stream and checks the status, the decoded
 * fields and the position of the next record. Streams that hand out a few bytes per read, and
 * windows smaller than a record, make the reader loop and refill. Damaged images (cut short, wrong
 * signature, negative position) must each map to their own status.
 */
#include "engine/zip/zip_central.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/crc.h"
#include "support/chunked_stream.h"
#include "support/zip_builder.h"

namespace orvex {
namespace {

using test::ChunkedStream;
using test::ToyHeaderCipher;

// One central record, field by field, with optional prefix bytes before it.
struct CentralLayout {
    std::string name = "dir/file.txt";
    std::vector<std::uint8_t> extra;
    std::string comment;
    std::uint32_t packed = 100, unpacked = 200, offset = 1234;
    bool encipher = false; // "PL" form: 42 header bytes, then the name, on one key stream
};

// The fixed part written here is 46 bytes: 4 of signature, then 4 words, 4 longs, 5 words and 2
// longs. Packed, unpacked, offset and the three lengths come from the layout. When encipher is
// set, only the bytes after the signature up to the end of the name are ciphered, in one run of
// the toy cipher. The extra and the comment are then appended in the clear.
std::vector<std::uint8_t> Central(const CentralLayout& s) {
    std::vector<std::uint8_t> b;
    ByteWriter w(b);
    w.U32(s.encipher ? kSigCentralEnc : kSigCentral).U16(0x031E).U16(20).U16(0).U16(8);
    w.U32(0x5A210000).U32(0xCAFEBABE).U32(s.packed).U32(s.unpacked);
    w.U16(static_cast<Word>(s.name.size())).U16(static_cast<Word>(s.extra.size()));
    w.U16(static_cast<Word>(s.comment.size())).U16(0).U16(1).U32(0x81A40000).U32(s.offset);
    w.Bytes(s.name);
    if (s.encipher) {
        std::size_t pos = 0;
        // Starting at offset 4 leaves the signature readable, and the signature is how the reader
        // learns that the record is enciphered.
        ToyHeaderCipher(b.data() + 4, b.size() - 4, pos);
    }
    w.Bytes(s.extra).Bytes(s.comment);
    return b;
}

// Each call of the returned factory starts a fresh run whose position counter begins at 0. The
// counter is shared through a shared_ptr, so pieces deciphered in later calls continue the key
// stream just as the single cipher call in Central() does.
TZipHeaderDecipher ToyDecipher() {
    return [] {
        auto pos = std::make_shared<std::size_t>(0);
        return TZipHeaderCipherRun(
            [pos](std::uint8_t* d, std::size_t n) { ToyHeaderCipher(d, n, *pos); });
    };
}

// The data size is 8 bytes per value, so three values declare 24. Values are written in the order
// given, and the reader takes them in turn for each field that holds 0xFFFFFFFF.
std::vector<std::uint8_t> Zip64Extra(std::initializer_list<std::uint64_t> values) {
    std::vector<std::uint8_t> e;
    ByteWriter w(e);
    w.U16(kExtraZip64).U16(static_cast<Word>(8 * values.size()));
    for (auto v : values)
        w.U64(v);
    return e;
}

// The data size is 5 plus the UTF-8 length: one version byte, a 4-byte CRC-32 of the raw name,
// then the UTF-8 name. The reader keeps the path only when that CRC matches the record's raw name.
std::vector<std::uint8_t> UnicodeExtra(const std::string& rawName, const std::string& utf8) {
    std::vector<std::uint8_t> e;
    ByteWriter w(e);
    w.U16(kExtraUnicodePath).U16(static_cast<Word>(5 + utf8.size())).U8(1);
    w.U32(Crc32(rawName.data(), rawName.size())).Bytes(utf8);
    return e;
}

TEST(ZipCentralRecord, ReadsRecordsAndReportsDamage) {
    struct Case {
        std::string label{};
        CentralLayout layout{};
        // Count of filler bytes written before the record; it is also the position passed to the
        // reader.
        Int64 prefix = 0;
        Int64 cutTo = -1; // keep only this many bytes of the image
        bool decipher = false;
        TZipRecordStatus want = TZipRecordStatus::Ok;
        std::string wantName{}, wantComment{};
        Int64 wantPacked = 100, wantUnpacked = 200, wantOffset = 1234;
        bool wantCut = false;
        std::string wantUnicode{};
    };
    CentralLayout withComment;
    withComment.comment = "entry note";
    CentralLayout zip64;
    // All three fields are 0xFFFFFFFF, so all come from the extra, in the order unpacked, packed,
    // offset, as the expected values below show.
    zip64.packed = zip64.unpacked = zip64.offset = 0xFFFFFFFF;
    zip64.extra = Zip64Extra({0x123456789ull, 0x100000000ull, 0x200000000ull});
    CentralLayout exactly4G; // a Zip64 value of exactly 0xFFFFFFFF is that value
    // Only unpacked is marked, so the extra carries one value, while packed and offset keep their
    // defaults of 100 and 1234.
    exactly4G.unpacked = 0xFFFFFFFF;
    exactly4G.extra = Zip64Extra({0xFFFFFFFFull});
    CentralLayout unicode;
    unicode.name = "caf\x82.txt";
    unicode.extra = UnicodeExtra(unicode.name, "caf\xc3\xa9.txt");
    CentralLayout stale = unicode;
    // The CRC here is taken over "other", not over the raw name, so the Unicode path must be
    // dropped.
    stale.extra = UnicodeExtra("other", "caf\xc3\xa9.txt");
    CentralLayout enc = withComment;
    enc.encipher = true;
    // The full length of the commented record; cutting 3 bytes from it leaves "entry n" of the
    // 10-byte comment.
    const Int64 full = static_cast<Int64>(Central(withComment).size());

    using S = TZipRecordStatus;
    const std::string name = "dir/file.txt";
    // With the 46-byte fixed part, a cut to 45 stops one byte short of it (ShortHeader), while a
    // cut to 50 keeps 4 of the 12 name bytes (ShortName). A cut inside the comment is not an
    // error: the partial comment comes back with CommentCut set.
    const std::vector<Case> cases = {
        {.label = "plain with comment",
         .layout = withComment,
         .wantName = name,
         .wantComment = "entry note"},
        {.label = "after a prefix",
         .layout = withComment,
         .prefix = 77,
         .wantName = name,
         .wantComment = "entry note"},
        {.label = "zip64 sizes and offset",
         .layout = zip64,
         .wantName = name,
         .wantPacked = 0x100000000,
         .wantUnpacked = 0x123456789,
         .wantOffset = 0x200000000},
        {.label = "zip64 value 0xFFFFFFFF",
         .layout = exactly4G,
         .wantName = name,
         .wantUnpacked = 0xFFFFFFFF},
        {.label = "unicode path with matching crc",
         .layout = unicode,
         .wantName = "caf\x82.txt",
         .wantUnicode = "caf\xc3\xa9.txt"},
        {.label = "stale unicode path", .layout = stale, .wantName = "caf\x82.txt"},
        {.label = "comment cut at end of file",
         .layout = withComment,
         .cutTo = full - 3,
         .wantName = name,
         .wantComment = "entry n",
         .wantCut = true},
        {.label = "name cut", .layout = withComment, .cutTo = 50, .want = S::ShortName},
        {.label = "fixed part cut", .layout = withComment, .cutTo = 45, .want = S::ShortHeader},
        {.label = "position past the end",
         .layout = withComment,
         .cutTo = 0,
         .want = S::ShortHeader},
        {.label = "enciphered, no cipher", .layout = enc, .want = S::NoDecipher},
        {.label = "enciphered",
         .layout = enc,
         .decipher = true,
         .wantName = name,
         .wantComment = "entry note"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<std::uint8_t> img(static_cast<std::size_t>(k.prefix), 'x');
        const auto rec = Central(k.layout);
        img.insert(img.end(), rec.begin(), rec.end());
        // cutTo counts from the start of the record, so the prefix is added to it.
        if (k.cutTo >= 0) img.resize(static_cast<std::size_t>(k.prefix + k.cutTo));
        // A stream that hands out 7 bytes per read: the reader must loop.
        ChunkedStream s(img, 7);
        TZipCentralRecord r;
        // Only the case marked decipher gets a factory; the enciphered record read without one
        // must give NoDecipher.
        const auto st = ReadZipCentralRecord(s, k.prefix, k.decipher ? ToyDecipher() : nullptr, r);
        ASSERT_EQ(st, k.want);
        // A failed read leaves nothing to compare, so only the status is checked.
        if (st != TZipRecordStatus::Ok) continue;
        EXPECT_EQ(r.RawName, k.wantName);
        EXPECT_EQ(r.Comment, k.wantComment);
        EXPECT_EQ(r.CommentCut, k.wantCut);
        EXPECT_EQ(r.Sizes.PackedSize, k.wantPacked);
        EXPECT_EQ(r.Sizes.UnpackedSize, k.wantUnpacked);
        EXPECT_EQ(r.Sizes.OffsetToLocal, k.wantOffset);
        EXPECT_EQ(r.Header.ExternalAttr, 0x81A40000u);
        EXPECT_EQ(r.Header.zc.CRC32, 0xCAFEBABEu);
        EXPECT_EQ(r.Extra.UnicodePath.value_or(""), k.wantUnicode);
        // This is the prefix plus the uncut record length, even in the comment-cut case: the next
        // position follows from the declared lengths, not from the bytes present.
        EXPECT_EQ(r.NextPosition, k.prefix + static_cast<Int64>(rec.size()));
    }
}

TEST(ZipCentralRecord, BadSignatureStillShowsTheFixedPart) {
    auto img = Central(CentralLayout{});
    // Only the third signature byte is altered, so the fixed part that follows stays intact.
    img[2] = 3; // "PK" 03 02: neither central nor anything else
    TMemoryStream32 s(img);
    TZipCentralRecord r;
    EXPECT_EQ(ReadZipCentralRecord(s, 0, nullptr, r), TZipRecordStatus::BadSignature);
    // The signature kind is reported as htNone rather than as any known header.
    EXPECT_EQ(r.Sig.Kind, htNone);
}

// A walk through a directory with a window smaller than a record: every record must still
// come out whole, in order, and the walk must end on the byte after the last one.
TEST(ZipCentralRecord, WalkAcrossSmallWindows) {
    std::vector<std::uint8_t> img;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        CentralLayout s;
        // Names grow by 3 characters per record, up to 119 for i = 39. That record is 46 + 119 + 4
        // = 169 bytes, longer than the 64- and 100-byte windows.
        s.name = "n" + std::string(static_cast<std::size_t>(i * 3 + 1), 'a' + i % 26);
        s.comment = std::string(static_cast<std::size_t>(i % 5), 'c');
        // The offset doubles as the record index, so reading it back proves the records come out
        // in order.
        s.offset = static_cast<std::uint32_t>(i);
        names.push_back(s.name);
        const auto r = Central(s);
        img.insert(img.end(), r.begin(), r.end());
    }
    // 64 and 100 are smaller than the later records, so the source must refill mid-record; 4096
    // holds many records per window.
    for (std::int64_t chunk : {64, 100, 4096}) {
        SCOPED_TRACE(chunk);
        TMemoryStream32 s(img);
        TRecordSource src(s, chunk);
        TZipCentralRecord r;
        Int64 pos = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(ReadZipCentralRecord(src, pos, nullptr, r), TZipRecordStatus::Ok) << i;
            EXPECT_EQ(r.RawName, names[i]);
            EXPECT_EQ(r.Sizes.OffsetToLocal, static_cast<Int64>(i));
            // Each position must strictly advance, or a reader stuck in place would loop over the
            // same record.
            ASSERT_GT(r.NextPosition, pos);
            pos = r.NextPosition;
        }
        EXPECT_EQ(pos, static_cast<Int64>(img.size()));
        // At the end of the image no bytes remain, so the fixed part is short.
        EXPECT_EQ(ReadZipCentralRecord(src, pos, nullptr, r), TZipRecordStatus::ShortHeader);
    }
}

TEST(ZipLocalRecord, NextHeaderFollowsTheData) {
    struct Case {
        std::string label{};
        std::uint32_t packed = 0;
        std::vector<std::uint8_t> extra{};
        Int64 wantPacked = 0;
        bool wantNext = true;
    };
    const std::vector<Case> cases = {
        {.label = "plain", .packed = 5, .wantPacked = 5},
        {.label = "zip64 packed size",
         .packed = 0xFFFFFFFF,
         .extra = Zip64Extra({7, 0x100000001ull}),
         .wantPacked = 0x100000001},
        {.label = "zip64 size that overflows",
         .packed = 0xFFFFFFFF,
         .extra = Zip64Extra({7, ~0ull}),
         .wantNext = false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<std::uint8_t> img(3, 'j');
        ByteWriter w(img);
        // The local fixed part is 30 bytes. Unpacked is 0xFFFFFFFF, so the first Zip64 value fills
        // it and the second fills packed.
        w.U32(kSigLocal).U16(45).U16(0).U16(0).U32(0).U32(0).U32(k.packed);
        w.U32(0xFFFFFFFF).U16(5).U16(static_cast<Word>(k.extra.size()));
        w.Bytes(std::string("a.txt")).Bytes(k.extra).Bytes(std::string("hello"));
        TMemoryStream32 s(img);
        TZipLocalRecord r;
        ASSERT_EQ(ReadZipLocalRecord(s, 3, nullptr, r), TZipRecordStatus::Ok);
        EXPECT_EQ(r.RawName, "a.txt");
        // Start 3, plus the 30-byte fixed part, plus the 5-byte name, plus the extra. For example,
        // the Zip64 case with a 20-byte extra gives 58.
        const Int64 data = 3 + 30 + 5 + static_cast<Int64>(k.extra.size());
        EXPECT_EQ(r.DataPosition, data);
        EXPECT_EQ(r.Sizes.Overflow, !k.wantNext);
        if (k.wantNext) {
            EXPECT_EQ(r.Sizes.PackedSize, k.wantPacked);
            // Flags are 0, so no descriptor intervenes and the next header comes right after the
            // packed data.
            EXPECT_EQ(r.NextPosition, data + k.wantPacked);
        } else {
            EXPECT_EQ(r.NextPosition, -1);
        }
    }
}

TEST(ZipLocalRecord, ShortAndWrongRecords) {
    std::vector<std::uint8_t> img;
    ByteWriter w(img);
    w.U32(kSigLocal).U16(20).U16(0).U16(0).U32(0).U32(0).U32(0).U32(0).U16(10).U16(0);
    // The image ends after 33 bytes, 7 short of the declared name.
    w.Bytes(std::string("abc")); // name declared 10 bytes, 3 present
    TMemoryStream32 s(img);
    TZipLocalRecord r;
    EXPECT_EQ(ReadZipLocalRecord(s, 0, nullptr, r), TZipRecordStatus::ShortName);
    // From position 3 all 30 fixed bytes are present, but they do not start with the local
    // signature.
    EXPECT_EQ(ReadZipLocalRecord(s, 3, nullptr, r), TZipRecordStatus::BadSignature);
    // From 20 only 13 bytes remain, fewer than the 30-byte fixed part.
    EXPECT_EQ(ReadZipLocalRecord(s, 20, nullptr, r), TZipRecordStatus::ShortHeader);
    // A negative position is reported as a short header, not read.
    EXPECT_EQ(ReadZipLocalRecord(s, -4, nullptr, r), TZipRecordStatus::ShortHeader);
}

} // namespace
} // namespace orvex
