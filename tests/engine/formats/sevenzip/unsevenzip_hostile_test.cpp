// Hostile 7z archives built byte by byte: names that climb out of the destination or are
// absolute, a symbolic link and an anti-item, a bad CRC, headers that claim 2^40 files or a
// 4 GiB name table, coder graphs with loops or inputs that are not fed, a packed stream past
// the end and a 4 GiB dictionary in a small file. Each ends with a clear error, nothing is
// written outside the destination and nothing is allocated for what the header only claims.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include "sevenzip_builder.h"
#include "sevenzip_test_support.h"

namespace orvex {
namespace {

using namespace sztest;
using test::ScratchDir;

const std::string kAbsolute = "/tmp/orvex-7z-absolute-" + std::to_string(::getpid());

bool HasError(const std::vector<std::string>& errors, const std::string& code) {
    for (const std::string& e : errors)
        if (e.starts_with(code)) return true;
    return false;
}

TEST(SevenZipHostile, NamesStayInsideTheDestination) {
    ScratchDir dir;
    const std::string archive = dir.Write(
        "x.7z",
        CopyArchive(
            {{"../evil", "x"}, {"a/../../evil2", "y"}, {kAbsolute, "abs"}, {"ok.txt", "fine"}}));
    const ExtractResult r = Extract(archive, dir / "out");
    EXPECT_FALSE(fs::exists(dir / "evil"));
    EXPECT_FALSE(fs::exists(dir / "evil2"));
    EXPECT_FALSE(fs::exists(kAbsolute));
    EXPECT_EQ(test::ReadFileBytes(dir / "out/ok.txt"), "fine");
    EXPECT_GE(r.failed, 2) << Joined(r.errors);
    // Whatever became of the absolute name, it is below the destination if anywhere.
    for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
        EXPECT_TRUE(e.path().string().starts_with(dir.Path())) << e.path();
}

TEST(SevenZipHostile, LinksAndAntiItemsAreNeverMade) {
    ScratchDir dir;
    const std::uint32_t linkAttr = 0x8000u | 0x20u | (0120777u << 16);
    const std::string archive =
        dir.Write("x.7z", CopyArchive({{"lnk", "/etc/passwd", false, false, linkAttr},
                                       {"gone", "", false, true},
                                       {"ok.txt", "fine"}}));
    const ExtractResult r = Extract(archive, dir / "out");
    struct stat st {};
    EXPECT_NE(::lstat((dir / "out/lnk").c_str(), &st), 0) << "the link was made";
    EXPECT_FALSE(fs::exists(dir / "out/gone"));
    EXPECT_EQ(test::ReadFileBytes(dir / "out/ok.txt"), "fine");
    EXPECT_EQ(r.failed, 2) << Joined(r.errors);
    EXPECT_EQ(r.extracted, 1);
    EXPECT_TRUE(HasError(r.errors, std::to_string(kErrInvalidAttribute))) << Joined(r.errors);
}

TEST(SevenZipHostile, BadCrcFailsTheFileAndKeepsTheOthers) {
    ScratchDir dir;
    SzFile bad{"bad.txt", "damaged"};
    bad.crc = 0x12345678;
    const std::string archive = dir.Write("x.7z", CopyArchive({bad, {"ok.txt", "fine"}}));
    const ExtractResult r = Extract(archive, dir / "out", {}, faVerify);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.extracted, 1);
    EXPECT_TRUE(HasError(r.errors, std::to_string(kErrCrc))) << Joined(r.errors);
}

struct HeaderCase {
    const char* what;
    std::string (*archive)();
    const char* error; // what the error names
};

std::string ManyFiles() {
    std::string h = "\x01\x05";
    Num(h, std::uint64_t{1} << 40);
    h += '\0';
    h += '\0';
    return Wrap({}, h);
}

std::string HugeNames() {
    std::string h = "\x01\x05";
    Num(h, 1);
    h += '\x11';
    Num(h, std::uint64_t{4} << 30);
    h += std::string(64, 'a');
    return Wrap({}, h);
}

std::string ManyFolders() {
    std::string h = "\x01\x04\x07\x0B";
    Num(h, std::uint64_t{1} << 40);
    h += '\0';
    return Wrap({}, h);
}

// Three Copy coders: the first gives the result from the packed stream, the other two feed
// each other.
std::string LoopGraph() {
    RawFolder f;
    f.coders = std::string("\x03\x01\x00\x01\x00\x01\x00", 7);
    Num(f.coders, 1); // input 1 <- output 2
    Num(f.coders, 2);
    Num(f.coders, 2); // input 2 <- output 1
    Num(f.coders, 1);
    f.packSizes = {1};
    f.unpackSizes = {1, 1, 1};
    f.packedBytes = 1;
    return FolderArchive(f);
}

// A coder whose own output comes back as one of its inputs.
std::string SelfLoop() {
    RawFolder f;
    f.coders = std::string("\x02\x01\x00\x11\x00", 5);
    Num(f.coders, 2); // the second coder: two inputs, one output
    Num(f.coders, 1);
    Num(f.coders, 1); // input 1 <- output 1 (its own)
    Num(f.coders, 1);
    Num(f.coders, 0); // the packed streams feed inputs 0 and 2
    Num(f.coders, 2);
    f.packSizes = {1, 1};
    f.unpackSizes = {1, 1};
    f.packedBytes = 2;
    return FolderArchive(f);
}

// A binding that names an input the folder does not have.
std::string MissingInput() {
    RawFolder f;
    f.coders = std::string("\x02\x01\x00\x01\x00", 5);
    Num(f.coders, 7);
    Num(f.coders, 1);
    f.packSizes = {1};
    f.unpackSizes = {1, 1};
    f.packedBytes = 1;
    return FolderArchive(f);
}

// Two packed streams for a folder that takes one.
std::string TooManyPacked() {
    RawFolder f;
    f.coders = std::string("\x01\x11\x00", 3);
    Num(f.coders, 2);
    Num(f.coders, 1);
    Num(f.coders, 0);
    Num(f.coders, 0);
    f.packSizes = {1, 1};
    f.unpackSizes = {1};
    f.packedBytes = 2;
    return FolderArchive(f);
}

const HeaderCase kHeaderCases[] = {
    {"two_to_the_40_files", ManyFiles, "too many files"},
    {"four_gib_name_table", HugeNames, "exceeds the header"},
    {"two_to_the_40_folders", ManyFolders, "too many folders"},
    {"coders_in_a_loop", LoopGraph, "not joined into one chain"},
    {"coder_feeds_itself", SelfLoop, "not joined into one chain"},
    {"binding_to_missing_input", MissingInput, "out of range"},
    {"packed_input_fed_twice", TooManyPacked, "not each fed once"},
};

class SevenZipBadHeader : public testing::TestWithParam<HeaderCase> {};

// Listing and extraction both refuse the archive as damaged, quickly and within a small
// memory budget.
TEST_P(SevenZipBadHeader, IsRefusedAsDamaged) {
    ScratchDir dir;
    const std::string archive = dir.Write("x.7z", GetParam().archive());
    const ListResult l = List(archive);
    EXPECT_TRUE(l.entries.empty());
    EXPECT_TRUE(HasError(l.errors, std::to_string(kErrBadHeader))) << Joined(l.errors);
    EXPECT_NE(Joined(l.errors).find(GetParam().error), std::string::npos) << Joined(l.errors);
    const ExtractResult r = Extract(archive, dir / "out");
    EXPECT_EQ(r.extracted, 0);
    EXPECT_TRUE(HasError(r.errors, std::to_string(kErrBadHeader))) << Joined(r.errors);
    EXPECT_TRUE(test::ListNames(dir / "out").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SevenZipBadHeader, testing::ValuesIn(kHeaderCases),
                         [](const testing::TestParamInfo<HeaderCase>& p) {
                             return std::string(p.param.what);
                         });

struct DataCase {
    const char* what;
    RawFolder folder;
};

RawFolder PastTheEnd() {
    RawFolder f;
    f.coders = std::string("\x01\x01\x00", 3);
    f.packSizes = {std::uint64_t{1} << 30};
    f.unpackSizes = {std::uint64_t{1} << 30};
    f.packedBytes = 100;
    return f;
}

// LZMA with a dictionary of 4 GiB - 1 and 4 GiB of output claimed, in 1 KiB of packed bytes.
RawFolder HugeDictionary() {
    RawFolder f;
    f.coders = std::string("\x01\x23\x03\x01\x01\x05\x5D\xFF\xFF\xFF\xFF", 11);
    f.packSizes = {1024};
    f.unpackSizes = {std::uint64_t{4} << 30};
    f.packedBytes = 1024;
    return f;
}

class SevenZipBadData : public testing::TestWithParam<DataCase> {};

// The file fails with a clear error and leaves nothing, within a small memory budget.
TEST_P(SevenZipBadData, FailsTheFileAndLeavesNothing) {
    ScratchDir dir;
    const std::string archive = dir.Write("x.7z", FolderArchive(GetParam().folder));
    const ExtractResult r = Extract(archive, dir / "out");
    EXPECT_EQ(r.extracted, 0);
    EXPECT_EQ(r.failed, 1) << Joined(r.errors);
    EXPECT_FALSE(r.errors.empty());
    EXPECT_TRUE(test::ListNames(dir / "out").empty()) << Joined(test::ListNames(dir / "out"));
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    EXPECT_LT(use.ru_maxrss, 512 * 1024) << "KiB at the peak";
}

const DataCase kDataCases[] = {
    {"packed_stream_past_the_end", PastTheEnd()},
    {"four_gib_dictionary", HugeDictionary()},
};

INSTANTIATE_TEST_SUITE_P(Cases, SevenZipBadData, testing::ValuesIn(kDataCases),
                         [](const testing::TestParamInfo<DataCase>& p) {
                             return std::string(p.param.what);
                         });

} // namespace
} // namespace orvex
