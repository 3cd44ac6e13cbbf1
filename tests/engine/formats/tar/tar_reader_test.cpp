// The TAR records and the forward walk: numbers in octal and base-256, both checksum forms,
// sizes of 8 GiB and more as GNU tar writes and reads them; the walk over a stream that only
// goes forward (as a decompressing stream does), and the hand-over entry points over it.
#include "engine/formats/tar/tar_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "engine/core/compressed_stream.h"
#include "engine/core/stream.h"
#include "engine/formats/tar/tar_family.h"
#include "engine/formats/tar/tar_records.h"
#include "support/shell_run.h"
#include "support/tar_builder.h"
#include "tar_test_support.h"

namespace orvex {
namespace {

using namespace tartest;
using test::HaveTool;
using test::RunShell;
using test::ScratchDir;
using test::TarBuilder;
using test::TarMember;

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct NumberCase {
    const char* what;
    std::string field;
    std::optional<Int64> value;
};

TEST(TarRecords, NumbersReadAsOctalTextOrBase256) {
    const NumberCase cases[] = {
        {"octal with NUL", std::string("0000644\0", 8), 0644},
        {"blanks around", std::string("   644  ", 8), 0644},
        {"no digits (a label's size)", std::string(12, '\0'), 0},
        {"largest octal size", "77777777777" + std::string(1, '\0'), 077777777777},
        {"base-256 8 GiB + 1", std::string("\x80\0\0\0\0\0\0\x02\0\0\0\x01", 12),
         Int64{8} * 1024 * 1024 * 1024 + 1},
        {"base-256 -1", std::string(12, '\xFF'), -1},
        {"base-256 2^63 overflows", std::string("\x80\0\0\0\x80\0\0\0\0\0\0\0", 12), std::nullopt},
        {"base-256 with bits above 64", std::string("\x80\0\0\x01\0\0\0\0\0\0\0\0", 12),
         std::nullopt},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tar::ReadNumber(Bytes(c.field)), c.value);
    }
}

TEST(TarRecords, WrittenNumbersReadBackAndOverflowToBase256) {
    for (const Int64 v : {Int64{0}, Int64{0644}, Int64{077777777777}, Int64{1} << 33,
                          (Int64{1} << 62) + 5, Int64{-1}, Int64{-1600000000}}) {
        SCOPED_TRACE(v);
        std::uint8_t field[12];
        tar::PutNumber(field, v);
        const bool octal = v >= 0 && v <= 077777777777;
        EXPECT_EQ(field[0] == 0x80 || field[0] == 0xFF, !octal);
        EXPECT_EQ(tar::ReadNumber(field), v);
    }
}

TEST(TarRecords, ChecksumAcceptsTheUnsignedAndTheSignedSum) {
    TarMember m;
    m.name = "caf\xc3\xa9.txt"; // bytes above 0x7F: the two sums differ
    m.data = "x";
    std::string h = TarBuilder::Header(m);
    auto block = [&] { return std::span<const std::uint8_t, 512>(Bytes(h).first<512>()); };
    EXPECT_TRUE(tar::ChecksumMatches(block()));
    // The signed sum, as some old writers stored it.
    int sum = 0;
    for (std::size_t i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? 32 : static_cast<signed char>(h[i]);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06o", sum);
    h.replace(148, 6, buf, 6);
    EXPECT_TRUE(tar::ChecksumMatches(block()));
    h[10] ^= 1;
    EXPECT_FALSE(tar::ChecksumMatches(block()));
    EXPECT_FALSE(tar::ChecksumMatches(
        std::span<const std::uint8_t, 512>(Bytes(std::string(512, '\0')).first<512>())));
}

TEST(TarRecords, PaxRecordsAndTimes) {
    const std::string data = tar::FormatPax({{"path", std::string(200, 'p')}, {"mtime", "1.5"}});
    const auto records = tar::ParsePax(data);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].second, std::string(200, 'p'));
    EXPECT_TRUE(tar::ParsePax("12 path=abc\n"));
    EXPECT_FALSE(tar::ParsePax("13 path=abc\n"));  // the length is off by one
    EXPECT_FALSE(tar::ParsePax("999 path=abc\n")); // longer than the data
    Int64 s = 0;
    std::uint32_t ns = 0;
    ASSERT_TRUE(tar::ParsePaxTime("1600000000.123456789", s, ns));
    EXPECT_EQ(s, 1600000000);
    EXPECT_EQ(ns, 123456789u);
    ASSERT_TRUE(tar::ParsePaxTime("-1.25", s, ns));
    EXPECT_EQ(s, -2);
    EXPECT_EQ(ns, 750000000u);
    EXPECT_FALSE(tar::ParsePaxTime("12x", s, ns));
}

// A stream that goes forward only and does not know its size, as a decompressing stream: any
// backward seek or size question fails the test.
class ForwardOnly : public TStream32 {
public:
    explicit ForwardOnly(const std::string& data) : data_(data) {}
    std::int64_t Read(void* b, std::int64_t n) override {
        const auto k = std::min<std::int64_t>(n, static_cast<std::int64_t>(data_.size()) - pos_);
        std::memcpy(b, data_.data() + pos_, static_cast<std::size_t>(k));
        pos_ += k;
        return k;
    }
    std::int64_t Write(const void*, std::int64_t) override { return -1; }
    std::int64_t Seek(std::int64_t offset, int origin) override {
        const std::int64_t to = origin == 0 ? offset : origin == 1 ? pos_ + offset : -1;
        if (to < pos_) {
            ADD_FAILURE() << "a backward seek";
            return -1;
        }
        // Forward: read and discard, so never past the end.
        pos_ = std::min<std::int64_t>(to, static_cast<std::int64_t>(data_.size()));
        return pos_;
    }
    std::int64_t Size() override {
        ADD_FAILURE() << "the size was asked";
        return -1;
    }

private:
    const std::string& data_;
    std::int64_t pos_ = 0;
};

TEST(TarWalk, RunsOverAForwardOnlyStreamAndHandsOverToListingAndExtraction) {
    if (!HaveTool("tar")) GTEST_SKIP() << "tar is needed";
    ScratchDir dir;
    MakeTree(dir / "root/tree", LongPath(400));
    ASSERT_EQ(RunShell("tar --format=posix -cf x.tar -C root tree", dir.Path()).status, 0);
    const std::string bytes = test::ReadFileBytes(dir / "x.tar");

    // Every entry's data, read over the forward stream, is the tree's.
    {
        ForwardOnly in(bytes);
        tar::TTarReader r(in);
        int files = 0;
        while (r.Next() == tar::TTarReader::TStep::Entry) {
            const tar::TTarEntry& e = r.Current();
            if (e.Kind != tar::TTarKind::File) continue;
            std::string data(static_cast<std::size_t>(e.Size), '\0');
            ASSERT_EQ(r.ReadData(data.data(), e.Size), e.Size) << e.Name;
            EXPECT_EQ(r.ReadData(data.data(), 1), 0);
            EXPECT_EQ(data, test::ReadFileBytes(dir / ("root/" + e.Name))) << e.Name;
            ++files;
        }
        EXPECT_TRUE(r.Error().empty()) << r.Error();
        EXPECT_EQ(files, 5);
    }
    // The listing a gzip member gets is the file's.
    {
        ForwardOnly in(bytes);
        TTessel t(std::make_shared<platform::StaticDiskManager>());
        t.ShowEmptyDirs = true;
        t.FileSpec = {"*"};
        std::vector<std::string> names;
        t.OnRead = [&](Sender s, Int64, int) { names.push_back(s.Entry.FileName); };
        EXPECT_TRUE(ListTarStream(t, in));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, ListNames(dir / "x.tar"));
        EXPECT_FALSE(names.empty());
    }
    // And so is the extraction, with the host's settings and events.
    {
        ForwardOnly in(bytes);
        TUnTar host; // stands for the extractor of the file the TAR is in
        host.ExtractDir = dir / "out";
        host.CreateStoredDirs = true;
        host.FileSpec = {"*.sh"};
        std::vector<std::string> begun;
        host.OnBegin = [&](Sender, const std::string& name, int, bool&) { begun.push_back(name); };
        const int n = ExtractTarStream(host, in, faFile);
        EXPECT_EQ(n, 1);
        EXPECT_EQ(host.ExtractedCount, 1);
        ASSERT_EQ(begun.size(), 1u);
        EXPECT_EQ(test::ReadFileBytes(dir / "out/tree/exec.sh"),
                  test::ReadFileBytes(dir / "root/tree/exec.sh"));
        EXPECT_FALSE(fs::exists(dir / "out/tree/a.txt"));
    }
}

// A TAR in gzip and in bzip2, read straight from the decoding stream: listed and extracted as
// the plain TAR is.
TEST(TarWalk, ListsAndExtractsStraightFromADecompressingStream) {
    if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2"))
        GTEST_SKIP() << "tar, gzip and bzip2 are needed";
    ScratchDir dir;
    MakeTree(dir / "root/tree", LongPath(300));
    ASSERT_EQ(RunShell("tar --format=gnu -cf x.tar -C root tree && gzip -k x.tar && "
                       "bzip2 -k x.tar",
                       dir.Path())
                  .status,
              0);
    const std::vector<std::string> plain = ListNames(dir / "x.tar");
    const ExtractResult direct = ExtractAll(dir / "x.tar", dir / "plain");
    ASSERT_EQ(direct.failed, 0);
    struct Case {
        const char* file;
        TStreamCodec codec;
    };
    for (const Case& c :
         {Case{"x.tar.gz", TStreamCodec::kGzip}, Case{"x.tar.bz2", TStreamCodec::kBzip2}}) {
        SCOPED_TRACE(c.file);
        {
            TFileStream32 file(dir / c.file, TFileStream32::kRead);
            auto in = TDecompressingStream::Open(c.codec, file);
            TTessel t(std::make_shared<platform::StaticDiskManager>());
            t.ShowEmptyDirs = true;
            t.FileSpec = {"*"};
            std::vector<std::string> names;
            t.OnRead = [&](Sender s, Int64, int) { names.push_back(s.Entry.FileName); };
            EXPECT_TRUE(ListTarStream(t, *in));
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, plain);
        }
        TFileStream32 file(dir / c.file, TFileStream32::kRead);
        auto in = TDecompressingStream::Open(c.codec, file);
        TUnTar host;
        host.ExtractDir = dir / (std::string("from-") + c.file);
        host.CreateStoredDirs = true;
        host.FileSpec = {"*"};
        std::vector<std::string> errors;
        host.OnError = [&](Sender, const std::string& n, const std::string& e, const std::string&,
                           int) { errors.push_back(n + ": " + e); };
        ExtractTarStream(host, *in, faFile);
        EXPECT_TRUE(errors.empty()) << Joined(errors);
        EXPECT_EQ(host.ExtractedCount, direct.extracted);
        EXPECT_EQ(Snapshot(host.ExtractDir), Snapshot(dir / "plain"));
    }
}

// Sizes of 8 GiB and more: GNU tar's header for a sparse source of that size is read, and GNU
// tar reads the size our writer puts into a header.
TEST(TarWalk, SizesOfEightGibibytesAndMore) {
    if (!HaveTool("tar") || !HaveTool("head")) GTEST_SKIP() << "tar and head are needed";
    ScratchDir dir;
    const Int64 big = (Int64{8} << 30) + 1;
    {
        const std::string p = dir / "big";
        const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        const bool sized = ::ftruncate(fd, big) == 0;
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        if (!sized || st.st_blocks > 64) GTEST_SKIP() << "the file system has no sparse files";
    }
    for (const char* format : {"gnu", "posix"}) {
        SCOPED_TRACE(format);
        // The header and the first block of data only: head stops tar at once.
        const std::string cmd = std::string("tar --format=") + format +
                                " -cf - big 2>/dev/null | head -c 4096 > " + format + ".tar";
        RunShell(cmd, dir.Path());
        TFileStream32 in(dir / (std::string(format) + ".tar"), TFileStream32::kRead);
        ASSERT_TRUE(in.IsOpen());
        tar::TTarReader r(in);
        ASSERT_EQ(r.Next(), tar::TTarReader::TStep::Entry) << r.Error();
        EXPECT_EQ(r.Current().Name, "big");
        EXPECT_EQ(r.Current().Size, big);
        // The data is cut short: a clear error, not a hang.
        EXPECT_EQ(r.Next(), tar::TTarReader::TStep::Error);
        EXPECT_NE(r.Error().find("ends inside"), std::string::npos) << r.Error();
    }
    // Our header for such a file, followed by a little data, as GNU tar lists it.
    tar::TWrittenHeader hdr;
    hdr.Name = "big";
    hdr.Size = big;
    hdr.MTime = 1600000000;
    hdr.Mode = 0644;
    std::vector<std::uint8_t> h = tar::BuildHeaders(hdr);
    h.resize(h.size() + 512);
    dir.Write("ours.tar", std::string(h.begin(), h.end()));
    const test::ShellResult listed = RunShell("tar -tvf ours.tar", dir.Path());
    EXPECT_NE(listed.out.find(std::to_string(big)), std::string::npos) << listed.out << listed.err;
}

} // namespace
} // namespace orvex
