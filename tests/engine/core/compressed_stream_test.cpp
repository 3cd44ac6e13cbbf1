/*
 * Tests the engine's streaming codecs for gzip, bzip2 and compress (LZW) in both directions. Files
 * written by external tools are decoded through TDecompressingStream, and files written through
 * TCompressingStream are checked and decoded by those same tools. Hand-built gzip members and LZW
 * code streams exercise header flags, reserved bits and corrupt codes. Every decode goes through
 * the Decode helper, which reads until a short read and then keeps the stream's status, message
 * and gzip header. Further tests cover compression level limits, forward-only seeking and
 * cancellation through a flag given to Open.
 */
#include "engine/core/compressed_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/codecs/deflate/deflate.h"
#include "engine/core/crc.h"
#include "support/sample_data.h"
#include "support/scratch_dir.h"
#include "support/shell_run.h"

namespace orvex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using codecs::CodecStatus;
using test::RunShell;
using test::ScratchDir;

// The result of one whole decode: the final status and message, all bytes produced, and the gzip
// header the stream reported.
struct Decoded {
    CodecStatus status = CodecStatus::kOk;
    std::string message;
    Bytes out;
    TGzipHeaderInfo header;
};

// Decodes with reads of an odd size, so that reads end inside members, blocks and codes.
Decoded Decode(TStreamCodec codec, const Bytes& in, std::size_t piece = 7777) {
    TSpanStream32 src(in.data(), static_cast<std::int64_t>(in.size()));
    auto s = TDecompressingStream::Open(codec, src);
    Decoded d;
    Bytes buf(piece);
    // A short read ends the loop, so a read that fills the buffer exactly is followed by another.
    // With piece 7777 and 15554 bytes of output, the reads return 7777, 7777 and then 0.
    for (;;) {
        const std::int64_t n = s->Read(buf.data(), static_cast<std::int64_t>(buf.size()));
        EXPECT_GE(n, 0);
        d.out.insert(d.out.end(), buf.begin(), buf.begin() + n);
        if (n < static_cast<std::int64_t>(buf.size())) break;
    }
    // Status, message and header are taken only after the loop, so they describe the stream at its
    // end or at its first failure.
    d.status = s->Status();
    d.message = s->Message();
    d.header = s->GzipHeader();
    return d;
}

Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
std::string ToString(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Text with long repeats and table-like binary: fills a 9-bit LZW table many times over and
// makes the writer clear it, and spans several 100 kB bzip2 blocks.
Bytes Sample() {
    // 750000 bytes in total, which is the size the later tests compare against.
    return test::Concat({test::Text(400000, 3), test::Binary(300000, 4), test::Text(50000, 5)});
}

// One external command, run in the scratch directory, and the output expected from decoding its
// out.bin. A head of 0 means the whole of a.bin.
struct PeerCase {
    const char* tool; // program that must be installed
    const char* make; // shell command that writes out.bin from a.bin (and b.bin)
    TStreamCodec codec;
    bool both;            // the expected output is a.bin followed by b.bin
    std::size_t head = 0; // the command compresses only the first head bytes of a.bin
};

const PeerCase kPeerCases[] = {
    {"gzip", "gzip -n -c a.bin > out.bin", TStreamCodec::kGzip, false},
    {"gzip", "gzip -9 -c a.bin > out.bin", TStreamCodec::kGzip, false},
    {"gzip", "gzip -c a.bin > out.bin && gzip -1 -c b.bin >> out.bin", TStreamCodec::kGzip, true},
    {"pigz", "pigz -b 128 -c a.bin > out.bin", TStreamCodec::kGzip, false},
    {"pigz", "pigz -c a.bin b.bin > out.bin", TStreamCodec::kGzip, true},
    {"bgzip", "bgzip -c a.bin > out.bin", TStreamCodec::kGzip, false},
    // At 9 bits the peer's own decoder fails once the table is full, so the case stays below.
    {"compress", "head -c 400 a.bin | compress -b9 -c > out.bin", TStreamCodec::kCompress, false,
     400},
    {"compress", "compress -b10 -c a.bin > out.bin", TStreamCodec::kCompress, false},
    {"compress", "compress -b12 -c a.bin > out.bin", TStreamCodec::kCompress, false},
    {"compress", "compress -b13 -c a.bin > out.bin", TStreamCodec::kCompress, false},
    {"compress", "compress -b15 -c a.bin > out.bin", TStreamCodec::kCompress, false},
    {"compress", "compress -b16 -c a.bin > out.bin", TStreamCodec::kCompress, false},
    {"bzip2", "bzip2 -1 -c a.bin > out.bin", TStreamCodec::kBzip2, false},
    {"bzip2", "bzip2 -c a.bin > out.bin && bzip2 -c b.bin >> out.bin", TStreamCodec::kBzip2, true},
    {"pbzip2", "pbzip2 -1 -p2 -c a.bin > out.bin", TStreamCodec::kBzip2, false},
};

// A missing tool is reported as a failure rather than a skip, and the loop moves on to the next
// case. Each output is first identified by its magic bytes and then decoded at two read sizes.
TEST(CompressedStreamTest, DecodesWhatThePeerToolsWrite) {
    ScratchDir dir;
    const Bytes a = Sample();
    const Bytes b = test::Text(3000, 9);
    dir.Write("a.bin", ToString(a));
    dir.Write("b.bin", ToString(b));
    for (const PeerCase& c : kPeerCases) {
        SCOPED_TRACE(c.make);
        if (!test::HaveTool(c.tool)) {
            ADD_FAILURE() << c.tool << " is not installed";
            continue;
        }
        // ASSERT returns from the whole test, so a failing command stops every case after it.
        ASSERT_EQ(RunShell(c.make, dir.Path()).status, 0);
        const Bytes in = ToBytes(test::ReadFileBytes(dir / "out.bin"));
        TStreamCodec detected;
        ASSERT_TRUE(DetectStreamCodec(in.data(), in.size(), detected));
        EXPECT_EQ(detected, c.codec);
        // Picks the expected bytes: a then b for concatenated output, the first 400 bytes of a for
        // the head case, otherwise a.
        const Bytes expect = c.both   ? test::Concat({a, b})
                             : c.head ? Bytes(a.begin(), a.begin() + c.head)
                                      : a;
        // The expected output is at most 753000 bytes, so a single 1048576-byte read that returns
        // everything ends Decode's loop at once. 7777 splits the data across many reads.
        for (std::size_t piece : {std::size_t{1} << 20, std::size_t{7777}}) {
            const Decoded d = Decode(c.codec, in, piece);
            EXPECT_EQ(d.status, CodecStatus::kOk) << d.message;
            EXPECT_TRUE(d.out == expect) << "decoded " << d.out.size() << " of " << expect.size();
        }
    }
}

// gzip -N stores the source name and modification time in the header. The decoder must report
// both, along with the data.
TEST(CompressedStreamTest, KeepsTheFirstGzipMembersStoredName) {
    ScratchDir dir;
    dir.Write("report.txt", "some text\n");
    ASSERT_EQ(RunShell("gzip -N -c report.txt > out.gz", dir.Path()).status, 0);
    const Decoded d = Decode(TStreamCodec::kGzip, ToBytes(test::ReadFileBytes(dir / "out.gz")));
    EXPECT_EQ(d.status, CodecStatus::kOk) << d.message;
    EXPECT_EQ(d.header.Name, "report.txt");
    EXPECT_NE(d.header.MTime, 0u);
    EXPECT_EQ(ToString(d.out), "some text\n");
}

// A gzip member with the given flags and fields, its data deflated by our encoder.
Bytes GzipMember(std::uint8_t flags, const Bytes& data, const Bytes& fields, bool goodHeaderCrc) {
    // Ten fixed bytes: magic, method 8, the flags, MTIME bytes 01 02 03 04 (read little-endian as
    // 0x04030201), XFL 0 and OS 3.
    Bytes m = {0x1F, 0x8B, 8, flags, 1, 2, 3, 4, 0, 3};
    m.insert(m.end(), fields.begin(), fields.end());
    if (flags & 0x02) {
        // With FHCRC (0x02), the header CRC is the low two bytes of the CRC-32 over every header
        // byte so far, optional fields included. XOR with 1 makes a wrong value that differs only
        // in its lowest bit.
        const std::uint32_t crc = Crc32(m.data(), m.size()) ^ (goodHeaderCrc ? 0 : 1);
        m.push_back(static_cast<std::uint8_t>(crc));
        m.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    Bytes deflated;
    // EXPECT rather than ASSERT, so the member is still assembled and returned if the encoder
    // reports a different status.
    EXPECT_EQ(codecs::DeflateBuffer(data.data(), data.size(), deflated),
              codecs::DeflateStatus::kStreamEnd);
    m.insert(m.end(), deflated.begin(), deflated.end());
    const std::uint32_t crc = Crc32(data.data(), data.size());
    const auto size = static_cast<std::uint32_t>(data.size());
    // Trailer: the CRC-32 of the uncompressed data, then its size, each as four bytes with the
    // least significant byte first.
    for (std::uint32_t v : {crc, size})
        for (int i = 0; i < 4; ++i)
            m.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return m;
}

TEST(CompressedStreamTest, ReadsEveryOptionalGzipHeaderField) {
    const Bytes data = ToBytes("member data");
    // FEXTRA (4 bytes), FNAME, FCOMMENT, in that order.
    const Bytes fields = {4, 0, 'a', 'b', 2, 0, 'n', '.', 't', 'x', 't', 0, 'h', 'i', 0};
    struct Case {
        std::uint8_t flags;
        bool goodHeaderCrc;
        CodecStatus status;
    };
    // 0x1C sets FEXTRA 0x04, FNAME 0x08 and FCOMMENT 0x10. 0x1E adds FHCRC 0x02, 0x5C and 0x9C add
    // the reserved bits 0x40 and 0x80, and 0x3C adds 0x20.
    const Case cases[] = {
        {0x1C, true, CodecStatus::kOk},
        {0x1E, true, CodecStatus::kOk},         // header CRC right
        {0x1E, false, CodecStatus::kDataError}, // header CRC wrong
        {0x5C, true, CodecStatus::kDataError},  // a reserved flag bit
        {0x9C, true, CodecStatus::kDataError},
        {0x3C, true, CodecStatus::kUnsupported}, // encrypted
    };
    for (const Case& c : cases) {
        // Gives each case its own trace value: the two 0x1E cases show as 61 with a good CRC and
        // 60 with a bad one.
        SCOPED_TRACE(static_cast<int>(c.flags) * 2 + c.goodHeaderCrc);
        const Decoded d =
            Decode(TStreamCodec::kGzip, GzipMember(c.flags, data, fields, c.goodHeaderCrc));
        EXPECT_EQ(d.status, c.status) << d.message;
        if (c.status == CodecStatus::kOk) {
            EXPECT_EQ(d.out, data);
            EXPECT_EQ(d.header.Name, "n.txt");
            EXPECT_EQ(d.header.Comment, "hi");
            EXPECT_EQ(d.header.MTime, 0x04030201u);
        } else {
            // A rejected member must hand out no data and must explain itself in the message.
            EXPECT_TRUE(d.out.empty());
            EXPECT_STRNE(d.message.c_str(), "");
        }
    }
}

// Codes packed LSB first, width bits each, after a compress header with the given flag byte.
Bytes LzwFile(std::uint8_t flagByte, const std::vector<unsigned>& codes, unsigned width = 9) {
    // Magic 1F 9D, then the flag byte. 0x90 has bit 0x80 set and low five bits of 16, and 0x91
    // raises those bits to 17.
    Bytes f = {0x1F, 0x9D, flagByte};
    std::uint32_t acc = 0;
    unsigned bits = 0;
    for (unsigned c : codes) {
        // acc holds bits not yet written. bits stays below 8 between codes, so codes of up to 24
        // bits fit. For 'A','B' at width 9: 65 fills byte 0x41 and leaves one zero bit, then 66<<1
        // gives 0x84, leaving two bits.
        acc |= c << bits;
        bits += width;
        while (bits >= 8) {
            f.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    // Flushes the last partial byte; its unused high bits are zero.
    if (bits > 0) f.push_back(static_cast<std::uint8_t>(acc));
    return f;
}

// Damages peer-tool output in several ways, decodes each result with default 7777-byte reads, and
// checks the final status and message.
TEST(CompressedStreamTest, DamagedInputsEndWithAFailure) {
    ScratchDir dir;
    const Bytes a = Sample();
    dir.Write("a.bin", ToString(a));
    dir.Write("b.bin", "second member\n");
    ASSERT_EQ(RunShell("gzip -c a.bin > two.gz && gzip -c b.bin >> two.gz && bzip2 -c a.bin > "
                       "a.bz2 && gzip -c b.bin > one.gz",
                       dir.Path())
                  .status,
              0);
    const Bytes two = ToBytes(test::ReadFileBytes(dir / "two.gz"));
    const Bytes bz = ToBytes(test::ReadFileBytes(dir / "a.bz2"));
    const Bytes one = ToBytes(test::ReadFileBytes(dir / "one.gz"));

    Bytes badCrc2 = two;
    // A gzip file ends with four CRC bytes and four length bytes, so size-6 is the third byte of
    // the last member's CRC.
    badCrc2[badCrc2.size() - 6] ^= 0x40; // the second member's CRC
    Bytes badSize2 = two;
    // size-2 is the third length byte, so XOR 0x01 changes the stored length by 65536.
    badSize2[badSize2.size() - 2] ^= 0x01;
    // Drops the last three bytes, so the file ends inside the second member's length field.
    Bytes cutGz(two.begin(), two.end() - 3);
    Bytes cutGzData(one.begin(), one.begin() + 14);
    Bytes cutBz(bz.begin(), bz.begin() + static_cast<std::ptrdiff_t>(bz.size() / 2));
    Bytes badBz = bz;
    badBz[bz.size() / 2] ^= 0x10;
    Bytes garbage = one;
    // Two zero bytes followed by 'x' and 'y' must fail. In contrast, 600 zero bytes alone are
    // accepted as padding and must leave the message empty.
    garbage.insert(garbage.end(), {0, 0, 'x', 'y'});
    Bytes zeros = one;
    zeros.insert(zeros.end(), 600, 0);

    struct Case {
        const char* what;
        TStreamCodec codec;
        Bytes in;
        CodecStatus status;
        // An empty string here demands an empty message.
        const char* message; // nullptr: any non-empty text
    };
    // In the LZW cases, after 'A' and 'B' only entry 257 has been made, so 300 names nothing. 258
    // as the first code names nothing, because the table holds only single bytes.
    const Case cases[] = {
        {"bad CRC in member 2", TStreamCodec::kGzip, badCrc2, CodecStatus::kDataError, nullptr},
        {"bad length in member 2", TStreamCodec::kGzip, badSize2, CodecStatus::kDataError, nullptr},
        {"gzip trailer cut", TStreamCodec::kGzip, cutGz, CodecStatus::kUnexpectedEnd, nullptr},
        {"gzip data cut", TStreamCodec::kGzip, cutGzData, CodecStatus::kUnexpectedEnd, nullptr},
        {"garbage after gzip", TStreamCodec::kGzip, garbage, CodecStatus::kDataError, nullptr},
        {"zero padding after gzip", TStreamCodec::kGzip, zeros, CodecStatus::kOk, ""},
        {"not gzip", TStreamCodec::kGzip, bz, CodecStatus::kDataError, nullptr},
        {"empty gzip", TStreamCodec::kGzip, {}, CodecStatus::kUnexpectedEnd, nullptr},
        {"bzip2 cut", TStreamCodec::kBzip2, cutBz, CodecStatus::kUnexpectedEnd, nullptr},
        {"bzip2 damaged", TStreamCodec::kBzip2, badBz, CodecStatus::kDataError, nullptr},
        {"LZW code past the table", TStreamCodec::kCompress, LzwFile(0x90, {'A', 'B', 300}),
         CodecStatus::kDataError, "Corrupt input"},
        {"LZW first code not a byte", TStreamCodec::kCompress, LzwFile(0x90, {258, 'A'}),
         CodecStatus::kDataError, "Corrupt input"},
        {"LZW reserved flag bits", TStreamCodec::kCompress, LzwFile(0xB0, {'A'}),
         CodecStatus::kDataError, "Incomplete code set"},
        {"LZW width 17", TStreamCodec::kCompress, LzwFile(0x91, {'A'}), CodecStatus::kUnsupported,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = Decode(c.codec, c.in);
        EXPECT_EQ(d.status, c.status) << d.message;
        if (c.message)
            EXPECT_EQ(d.message, c.message);
        else
            EXPECT_NE(d.message, "");
    }
    // What came before the damage was handed out: the whole first member.
    const Decoded d = Decode(TStreamCodec::kGzip, badCrc2);
    EXPECT_TRUE(d.out.size() >= a.size() && std::equal(a.begin(), a.end(), d.out.begin()));
}

// One code may name the entry its own step is making. Decoding must build it from the previous
// string and that string's first byte.
TEST(CompressedStreamTest, DecodesLzwCodesThatNameTheEntryBeingMade) {
    // 257 and 261 name the entry the step itself makes (the previous string plus its own first
    // byte): 257 = "AA", 258 = "AAB", 259 = "BA", 260 = "AABB", 261 = "BAB".
    const Decoded d =
        Decode(TStreamCodec::kCompress, LzwFile(0x90, {'A', 257, 'B', 258, 259, 261}));
    EXPECT_EQ(d.status, CodecStatus::kOk) << d.message;
    // Each literal piece is what one code emits, in code order.
    EXPECT_EQ(ToString(d.out), "A"
                               "AA"
                               "B"
                               "AAB"
                               "BA"
                               "BAB");
}

// check and decode are shell commands run on w.dat in the scratch directory. level is passed to
// TCompressingStream::Create.
struct WriteCase {
    TStreamCodec codec;
    int level;
    const char* check;  // exits 0 when the file is sound
    const char* decode; // writes the decoded file to out.bin
};

TEST(CompressedStreamTest, WritesWhatThePeerToolsRead) {
    const WriteCase cases[] = {
        {TStreamCodec::kGzip, 0, "gzip -t w.dat", "gzip -dc < w.dat > out.bin"},
        {TStreamCodec::kGzip, 1, "gzip -t w.dat", "gzip -dc < w.dat > out.bin"},
        {TStreamCodec::kGzip, 6, "gzip -t w.dat", "gzip -dc < w.dat > out.bin"},
        {TStreamCodec::kGzip, 9, "gzip -t w.dat", "gzip -dc < w.dat > out.bin"},
        {TStreamCodec::kBzip2, 1, "bzip2 -t w.dat", "bzip2 -dc < w.dat > out.bin"},
        {TStreamCodec::kBzip2, 9, "bzip2 -t w.dat", "bzip2 -dc < w.dat > out.bin"},
    };
    ScratchDir dir;
    // The empty input must also yield a file that the tools accept and that decodes to nothing.
    for (const Bytes& data : {Sample(), Bytes{}}) {
        for (const WriteCase& c : cases) {
            SCOPED_TRACE(std::string(c.check) + " level " + std::to_string(c.level) + " size " +
                         std::to_string(data.size()));
            {
                // The inner braces end s and file before the shell commands read w.dat.
                TFileStream32 file(dir / "w.dat", TFileStream32::kCreate);
                TGzipHeaderInfo header;
                header.Name = "w.bin";
                header.MTime = 1700000000;
                auto s = TCompressingStream::Create(c.codec, file, c.level, header);
                ASSERT_NE(s, nullptr);
                // Uneven writes, as a TAR writer makes them.
                std::size_t at = 0;
                // Part sizes run 1, 514, 2053, 6670, 20521, 62074 and 186733. That makes 278566
                // bytes, and the last part is clipped to the remaining 471434 of the 750000. Empty
                // data writes nothing.
                for (std::size_t n = 1; at < data.size(); n = n * 3 + 511) {
                    const std::size_t part = std::min(n, data.size() - at);
                    ASSERT_EQ(s->Write(data.data() + at, static_cast<std::int64_t>(part)),
                              static_cast<std::int64_t>(part));
                    at += part;
                }
                // Position counts uncompressed bytes taken in. After Finish, OutputPosition must
                // equal the number of bytes in the file.
                EXPECT_EQ(s->Position(), static_cast<std::int64_t>(data.size()));
                ASSERT_TRUE(s->Finish());
                EXPECT_EQ(s->OutputPosition(), file.Size());
            }
            EXPECT_EQ(RunShell(c.check, dir.Path()).status, 0);
            ASSERT_EQ(RunShell(c.decode, dir.Path()).status, 0);
            EXPECT_TRUE(ToBytes(test::ReadFileBytes(dir / "out.bin")) == data);
            const Decoded d = Decode(c.codec, ToBytes(test::ReadFileBytes(dir / "w.dat")));
            EXPECT_EQ(d.status, CodecStatus::kOk) << d.message;
            EXPECT_TRUE(d.out == data);
            if (c.codec == TStreamCodec::kGzip) {
                EXPECT_EQ(d.header.Name, "w.bin");
            }
        }
    }
}

// Accepted ranges follow from these checks and the write test: gzip takes 0 to 9, bzip2 takes 1 to
// 9, and kCompress is refused at 9.
TEST(CompressedStreamTest, RefusesLevelsOutOfRange) {
    TMemoryStream32 mem;
    EXPECT_EQ(TCompressingStream::Create(TStreamCodec::kGzip, mem, 10), nullptr);
    EXPECT_EQ(TCompressingStream::Create(TStreamCodec::kGzip, mem, -1), nullptr);
    EXPECT_EQ(TCompressingStream::Create(TStreamCodec::kBzip2, mem, 0), nullptr);
    EXPECT_EQ(TCompressingStream::Create(TStreamCodec::kCompress, mem, 9), nullptr);
    EXPECT_NE(TCompressingStream::Create(TStreamCodec::kBzip2, mem, 1), nullptr);
}

// Size is -1 for a stream whose length is unknown. Seek returns the new position: origin 0 counts
// from the start, and origin 1 counts from the current position (5004 after the read, so 5104).
TEST(CompressedStreamTest, SeeksOnlyForward) {
    const Bytes data = test::Text(100000, 1);
    TMemoryStream32 packed;
    {
        auto w = TCompressingStream::Create(TStreamCodec::kGzip, packed, 6);
        ASSERT_EQ(w->Write(data.data(), static_cast<std::int64_t>(data.size())),
                  static_cast<std::int64_t>(data.size()));
        ASSERT_TRUE(w->Finish());
    }
    packed.SetPosition(0);
    auto r = TDecompressingStream::Open(TStreamCodec::kGzip, packed);
    EXPECT_EQ(r->Size(), -1);
    EXPECT_EQ(r->Seek(5000, 0), 5000);
    std::uint8_t b[4];
    ASSERT_EQ(r->Read(b, 4), 4);
    EXPECT_TRUE(std::equal(b, b + 4, data.begin() + 5000));
    EXPECT_EQ(r->Seek(100, 1), 5104);
    // Seeking backward and seeking past the end both return -1, and neither sets a failure status.
    EXPECT_EQ(r->Seek(10, 0), -1);
    EXPECT_EQ(r->Seek(static_cast<std::int64_t>(data.size()) + 1, 0), -1);
    EXPECT_EQ(r->Status(), CodecStatus::kOk);
}

// Open receives a pointer to a flag it can check while decoding. Setting the flag between reads
// must stop the next read early and leave the status kCancelled.
TEST(CompressedStreamTest, StopsWhenCancelled) {
    const Bytes data = Sample();
    TMemoryStream32 packed;
    auto w = TCompressingStream::Create(TStreamCodec::kBzip2, packed, 1);
    ASSERT_EQ(w->Write(data.data(), static_cast<std::int64_t>(data.size())),
              static_cast<std::int64_t>(data.size()));
    ASSERT_TRUE(w->Finish());
    for (TStreamCodec codec : {TStreamCodec::kBzip2}) {
        packed.SetPosition(0);
        bool cancel = false;
        auto r = TDecompressingStream::Open(codec, packed, &cancel);
        Bytes buf(1000);
        ASSERT_EQ(r->Read(buf.data(), 1000), 1000);
        cancel = true;
        Bytes rest(data.size());
        EXPECT_LT(r->Read(rest.data(), static_cast<std::int64_t>(rest.size())),
                  static_cast<std::int64_t>(rest.size()));
        EXPECT_EQ(r->Status(), CodecStatus::kCancelled);
    }
}

} // namespace
} // namespace orvex
