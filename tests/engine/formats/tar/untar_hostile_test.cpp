// Hostile TARs built byte by byte: names that climb out of the destination or are absolute, a
// symbolic link with a file written through it, a hard link to /etc/passwd, devices and FIFOs,
// a path 2,000 folders deep, sizes of 2^63 and beyond any file, truncated data and an endless
// long name. Nothing is written outside the destination, no link, device or FIFO is made, and
// bad data is a clear error, never a hang or a huge allocation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "support/tar_builder.h"
#include "tar_test_support.h"

namespace orvex {
namespace {

using namespace tartest;
using test::ScratchDir;
using test::TarBuilder;
using test::TarMember;

TarMember Member(const std::string& name, char type, const std::string& data = {},
                 const std::string& link = {}) {
    TarMember m;
    m.name = name;
    m.type = type;
    m.data = data;
    m.link = link;
    return m;
}

std::string DeepPath(int levels) {
    std::string p;
    for (int i = 0; i < levels; ++i)
        p += "d/";
    return p + "f";
}

struct HostileCase {
    const char* what;
    std::function<std::string()> archive;
    // An error must be reported, naming this text (empty: no error expected).
    const char* error;
    // Paths below the scratch folder that must not exist afterwards.
    std::vector<std::string> absent;
    // Files below the destination that must hold these bytes.
    std::vector<std::pair<std::string, std::string>> present;
};

const std::string kAbsolute = "/tmp/orvex-tar-absolute-" + std::to_string(::getpid());

const HostileCase kCases[] = {
    {"dot_dot",
     [] { return TarBuilder().File("../evil", "x").File("ok.txt", "fine").Bytes(); },
     "outside the destination",
     {"evil"},
     {{"ok.txt", "fine"}}},
    {"dot_dot_inside",
     [] { return TarBuilder().File("a/../../evil", "x").Bytes(); },
     "outside the destination",
     {"evil"},
     {}},
    {"absolute",
     [] { return TarBuilder().File(kAbsolute, "abs").Bytes(); },
     nullptr,
     {},
     {{kAbsolute.substr(1), "abs"}}},
    {"symlink_then_file_through_it",
     [] {
         return TarBuilder()
             .Add(Member("lnk", '2', {}, "../outside"))
             .File("lnk/x", "through")
             .Bytes();
     },
     "symbolic link",
     {"outside/x", "outside"},
     {{"lnk/x", "through"}}},
    {"hard_link_to_passwd",
     [] { return TarBuilder().Add(Member("pw", '1', {}, "/etc/passwd")).Bytes(); },
     "hard link",
     {"dest/pw"},
     {}},
    {"device",
     [] { return TarBuilder().Add(Member("dev", '3')).Bytes(); },
     "device",
     {"dest/dev"},
     {}},
    {"fifo",
     [] { return TarBuilder().Add(Member("fifo", '6')).Bytes(); },
     "FIFO",
     {"dest/fifo"},
     {}},
    {"size_2_63",
     [] {
         TarMember m = Member("huge", '0', "data");
         m.rawSize = std::string("\x80\0\0\0\x80\0\0\0\0\0\0\0", 12);
         return TarBuilder().File("before.txt", "b").Add(m).Bytes();
     },
     "not a number",
     {"dest/huge"},
     {{"before.txt", "b"}}},
    {"size_beyond_any_file",
     [] {
         TarMember m = Member("huge", '0', "data");
         m.rawSize = std::string("\x80\0\0\0\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12);
         return TarBuilder().Add(m).Bytes();
     },
     "claims a size",
     {"dest/huge"},
     {}},
    {"truncated_data",
     [] {
         TarBuilder b;
         b.File("whole.txt", "w").File("cut.bin", RandomBytes(5000, 3));
         return b.Partial().substr(0, b.Partial().size() - 3000);
     },
     "ends inside",
     {},
     {{"whole.txt", "w"}}},
    {"truncated_header",
     [] { return TarBuilder().File("a.txt", "a").Partial() + std::string(100, 'h'); },
     "ends inside a header",
     {},
     {{"a.txt", "a"}}},
    {"endless_long_name",
     [] { return TarBuilder().LongRecord('L', std::string(100000, 'n')).File("x", "x").Bytes(); },
     "beyond the limit",
     {"dest/x"},
     {}},
};

class UnTarHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(UnTarHostile, NothingEscapesNoLinkOrDeviceIsMadeAndDamageIsReported) {
    const HostileCase& c = GetParam();
    ScratchDir dir;
    fs::create_directories(dir / "outside");
    dir.Write("a.tar", c.archive());
    const ExtractResult r = ExtractAll(dir / "a.tar", dir / "dest");
    const std::string errors = Joined(r.errors);
    if (c.error) {
        EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
        EXPECT_GE(r.failed + static_cast<int>(r.errors.size()), 1);
    } else {
        EXPECT_TRUE(r.errors.empty()) << errors;
    }
    for (const std::string& p : c.absent) {
        if (p == "outside") {
            EXPECT_TRUE(fs::is_empty(dir / "outside")) << "something was written outside";
            continue;
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / p))) << p;
    }
    for (const auto& [rel, data] : c.present)
        EXPECT_EQ(test::ReadFileBytes(dir / ("dest/" + rel)), data) << rel;
    // Only files and folders, all inside the destination.
    for (const auto& [rel, node] : Snapshot(dir / "dest")) {
        EXPECT_TRUE(node.kind == 'f' || node.kind == 'd') << rel << " is of kind " << node.kind;
        EXPECT_EQ(node.mode & 06000, 0u) << rel;
    }
    EXPECT_EQ(test::ListNames(dir.Path()), (std::vector<std::string>{"a.tar", "dest", "outside"}));
    EXPECT_FALSE(fs::exists(kAbsolute));

    // The listing ends as clearly: the damaged archives report it.
    std::vector<std::string> listErrors;
    ListNames(dir / "a.tar", nullptr, &listErrors);
    // Bad data, as opposed to names and kinds the extractor refuses.
    static const std::set<std::string> kDamaged = {"size_2_63", "size_beyond_any_file",
                                                   "truncated_data", "truncated_header",
                                                   "endless_long_name"};
    const bool damaged = kDamaged.count(c.what) == 1;
    EXPECT_EQ(!listErrors.empty(), damaged) << Joined(listErrors);
}

INSTANTIATE_TEST_SUITE_P(Archives, UnTarHostile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostileCase>& i) { return i.param.what; });

// A path 2,000 folders deep: made below the destination, or refused with a report; either way
// the run ends and nothing lands outside.
TEST(UnTarHostileDepth, APathTwoThousandFoldersDeep) {
    ScratchDir dir;
    const std::string deep = DeepPath(2000);
    dir.Write("a.tar",
              TarBuilder().LongRecord('L', deep).File(deep.substr(0, 100), "deep").Bytes());
    const ExtractResult r = ExtractAll(dir / "a.tar", dir / "dest");
    EXPECT_EQ(r.extracted + r.failed, 1) << Joined(r.errors);
    if (r.extracted == 1) {
        EXPECT_EQ(test::ReadFileBytes(dir / ("dest/" + deep)), "deep");
    } else {
        EXPECT_FALSE(r.errors.empty());
    }
    EXPECT_EQ(test::ListNames(dir.Path()), (std::vector<std::string>{"a.tar", "dest"}));
    std::vector<std::string> names = ListNames(dir / "a.tar");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].size(), deep.size());
}

} // namespace
} // namespace orvex
