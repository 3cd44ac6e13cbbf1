// Find over the catalog: name pattern, unpacked-size bound in KiB and date range, the find
// view's totals and sort orders, and patterns that look like SQL. The first tests list an
// archive written by zip through the directory reader, as the window does; the others fill the
// catalog from tables where the order or the exact values matter.
#include "catalog/catalog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/reader/tessel.h"
#include "platform/datetime.h"
#include "platform/disk_manager.h"
#include "support/scratch_dir.h"

namespace orvex {
namespace {

using Cmp = FindCriteria::SizeComparison;
using Names = std::vector<std::string>;

// ---- an archive written by zip ----

bool HaveZip() {
    return std::system("command -v zip >/dev/null 2>&1") == 0;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char ch : s)
        q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

struct ZipFile {
    const char* path; // below the archive's root, "/" separated
    std::size_t size;
    int day; // of March 2021, at 10:20:30 local time
};

// Sizes on both sides of 100 KiB (102,400 bytes). The contents compress well, so every packed
// size is far below its unpacked size: a bound applied to the packed size finds other entries.
const ZipFile kZipFiles[] = {
    {"readme.txt", 102400, 1}, // the oldest
    {"docs/Notes.TXT", 102401, 5},
    {"docs/guide.pdf", 3000, 7},
    {"src/main.c", 700, 28}, // the newest
    {"big.bin", 300000, 9},
    {"x\" OR \"1\"=\"1", 1, 10},
    {"'; DELETE FROM zipdata; --", 2, 11},
};

TDateTime ZipDay(int day) {
    double v = 0;
    EXPECT_TRUE(platform::TryEncodeDateTime({2021, 3, day, 10, 20, 30, 0}, v));
    return v;
}

class CatalogFindZip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HaveZip()) return;
        dir_ = new test::ScratchDir;
        for (const ZipFile& f : kZipFiles) {
            const std::string path = dir_->Write(
                std::string("src/") + f.path, std::string(f.size, static_cast<char>('a' + f.day)));
            std::tm tm{};
            tm.tm_year = 121, tm.tm_mon = 2, tm.tm_mday = f.day;
            tm.tm_hour = 10, tm.tm_min = 20, tm.tm_sec = 30, tm.tm_isdst = -1;
            const timespec times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
        }
        // -D: no directory entries, whose dates would be today's.
        ASSERT_EQ(std::system(("cd " + Quote(*dir_ / "src") + " && zip -q -r -D -X " +
                               Quote(*dir_ / "a.zip") + " . >/dev/null 2>&1")
                                  .c_str()),
                  0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        if (!HaveZip()) GTEST_SKIP() << "zip is not installed";
        // The window's listing: one row per entry the directory reader reports.
        TTessel t(std::make_shared<platform::StaticDiskManager>());
        t.SetArchiveFile(*dir_ / "a.zip");
        ASSERT_EQ(t.ArcType(), atZip);
        t.FileSpec = {"*"};
        t.RecurseDirs = true;
        c.BeginListing();
        t.OnRead = [this](Sender s, Int64 offset, int) {
            const TCurrentEntry& e = s.Entry;
            c.AddEntry(e, offset, static_cast<TTessel&>(s).FileIndex(),
                       s.FileAttrToString(e.ExternalAttr, '_'));
        };
        ASSERT_TRUE(t.Activate());
        c.EndListing();
        ASSERT_EQ(c.Totals().count, static_cast<Int64>(std::size(kZipFiles)));
    }

    // What Find shows, by stored name, in name order (zip's order follows the folder listing).
    Names Found(const FindCriteria& f) {
        Names out;
        for (Int64 id : c.RowIds(ViewFilter::Found(f), SortOrder::Archive))
            out.push_back(c.Row(id)->FullPath());
        std::sort(out.begin(), out.end());
        return out;
    }

    static test::ScratchDir* dir_;
    Catalog c;
};

test::ScratchDir* CatalogFindZip::dir_ = nullptr;

TEST_F(CatalogFindZip, DatesNamesAndSizes) {
    const TDateTime oldest = ZipDay(1), newest = ZipDay(28);
    const std::optional<DateRange> range = c.EntryDateRange();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->low, oldest);
    EXPECT_EQ(range->high, newest);

    const Names all = {"'; DELETE FROM zipdata; --",
                       "big.bin",
                       "docs\\Notes.TXT",
                       "docs\\guide.pdf",
                       "readme.txt",
                       "src\\main.c",
                       "x\" OR \"1\"=\"1"};
    struct Case {
        const char* what;
        FindCriteria criteria;
        Names found;
    } cases[] = {
        // An empty pattern, "greater" and 0 between the pickers' dates: every entry, those
        // dated exactly at either end included.
        {"everything between the extreme dates", {"", Cmp::AtLeast, 0, oldest, newest}, all},
        {"a second inside either end",
         {"", Cmp::AtLeast, 0, oldest + 1.0 / 86400, newest - 1.0 / 86400},
         {"'; DELETE FROM zipdata; --", "big.bin", "docs\\Notes.TXT", "docs\\guide.pdf",
          "x\" OR \"1\"=\"1"}},
        {"*.TXT finds readme.txt",
         {"*.TXT", Cmp::AtLeast, 0, oldest, newest},
         {"docs\\Notes.TXT", "readme.txt"}},
        // The bound is the unpacked size in KiB: 100 is 102,400 bytes.
        {"Less 100",
         {"", Cmp::AtMost, 100, oldest, newest},
         {"'; DELETE FROM zipdata; --", "docs\\guide.pdf", "readme.txt", "src\\main.c",
          "x\" OR \"1\"=\"1"}},
        {"greater 100",
         {"", Cmp::AtLeast, 100, oldest, newest},
         {"big.bin", "docs\\Notes.TXT", "readme.txt"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Found(k.criteria), k.found);
    }
}

// Patterns written to break out of a quoted literal find the entries named by that text and
// nothing else, and leave the catalog as it was.
TEST_F(CatalogFindZip, PatternsThatLookLikeSqlAreOnlyPatterns) {
    struct Case {
        const char* pattern;
        Names found;
    } cases[] = {
        {"x\" OR \"1\"=\"1", {"x\" OR \"1\"=\"1"}},
        {"'; DELETE FROM zipdata; --", {"'; DELETE FROM zipdata; --"}},
        {"*\"*", {"x\" OR \"1\"=\"1"}},
        {"\"", {}},
        {"\") OR (1=1", {}},
        {"x\") AND 0 UNION SELECT rowid FROM zipdata --", {}},
        {"%' OR '1'='1", {}},
        {"a\"); DROP TABLE zipdata; --", {}},
    };
    const CatalogTotals before = c.Totals();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pattern);
        const FindCriteria f{k.pattern, Cmp::AtLeast, 0, ZipDay(1), ZipDay(28)};
        EXPECT_EQ(Found(f), k.found);
        EXPECT_EQ(c.Totals(ViewFilter::Found(f)).count, static_cast<Int64>(k.found.size()));
    }
    EXPECT_EQ(c.Totals(), before);
}

// ---- catalogs filled from tables ----

struct Row {
    const char* name;
    Int64 unpacked;
    Int64 packed;
    TDateTime date;
};

// Dates run from kLow (readme.txt) to kHigh (main.c).
constexpr TDateTime kLow = 45000.25;
constexpr TDateTime kHigh = 45200.75;
const std::vector<Row> kRows = {
    {"readme.txt", 102400, 10, kLow},
    {"docs\\Notes.TXT", 102401, 5, 45100.0},
    {"docs\\guide.pdf", 50, 50, 45050.5},
    {"src\\main.c", 999999, 90, kHigh},
    {"100% done.txt", 10, 10, 45010.0},
    {"a_b.txt", 20, 20, 45020.0},
    {"axb.txt", 30, 30, 45030.0},
    {"what?.txt", 40, 40, 45040.0},
    {"whatx.txt", 41, 41, 45041.0},
    {"packed.bin", 1000, 200000, 45060.0},
    {"huge.img", 1LL << 40, 1LL << 39, 45070.0},
    {"q\"uote.txt", 1, 1, 45080.0},
    {"x\" OR \"1\"=\"1", 2, 2, 45081.0},
    {"'; DELETE FROM zipdata; --", 3, 3, 45082.0},
    {"docs\\", 0, 0, 45090.0}, // a directory entry: empty file name
};

class CatalogFindTable : public ::testing::Test {
protected:
    void SetUp() override {
        c.BeginListing();
        int i = 0;
        for (const Row& r : kRows) {
            TCurrentEntry e;
            e.FileName = r.name;
            e.UnpackedSize = r.unpacked;
            e.PackedSize = r.packed;
            e.Date = r.date;
            e.sCompressionMethod = "Deflate";
            c.AddEntry(e, 64 * i, i + 1, "a____");
            ++i;
        }
        c.EndListing();
    }

    std::vector<std::string> Found(const FindCriteria& f, SortOrder order = SortOrder::Archive) {
        std::vector<std::string> out;
        for (Int64 id : c.RowIds(ViewFilter::Found(f), order))
            out.push_back(c.Row(id)->FullPath());
        return out;
    }

    static FindCriteria Criteria(std::string pattern, Cmp cmp = Cmp::AtLeast, Int64 kb = 0,
                                 TDateTime from = kLow, TDateTime to = kHigh) {
        return {std::move(pattern), cmp, kb, from, to};
    }

    Catalog c;
};

// The finer points of patterns, bounds and dates.
TEST_F(CatalogFindTable, PatternSizeAndDates) {
    struct Case {
        const char* what;
        FindCriteria criteria;
        Names found;
    } cases[] = {
        {"whole name, other case", Criteria("README.TXT"), {"readme.txt"}},
        {"folder is not part of the name", Criteria("docs*"), {}},
        {"underscore is any one character", Criteria("a_b.txt"), {"a_b.txt", "axb.txt"}},
        {"percent is any run", Criteria("100%"), {"100% done.txt"}},
        {"question mark is itself", Criteria("what?.txt"), {"what?.txt"}},
        // A packed size above the bound does not count, nor does the directory entry's name.
        {"packed size is not the bound", Criteria("*.bin", Cmp::AtMost, 1), {"packed.bin"}},
        // Directory entries are folders, never found as files.
        {"a bound of 0 finds empty files only", Criteria("", Cmp::AtMost, 0), {}},
        {"largest bound does not overflow", Criteria("", Cmp::AtLeast, 999999999), {"huge.img"}},
        {"bound beyond the largest is the largest",
         Criteria("", Cmp::AtLeast, FindCriteria::kMaxSizeKb * 1000),
         {"huge.img"}},
        {"all three conditions", Criteria("*.txt", Cmp::AtMost, 0, 45000, 45100), {}},
        {"all three conditions, some found",
         Criteria("*t*", Cmp::AtMost, 1, 45015, 45081),
         {"a_b.txt", "axb.txt", "what?.txt", "whatx.txt", "q\"uote.txt"}},
        {"dates the wrong way round", Criteria("", Cmp::AtLeast, 0, kHigh, kLow), {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Found(k.criteria), k.found);
    }
}

TEST_F(CatalogFindTable, TotalsAndSortOrdersOfTheFindView) {
    const FindCriteria f = Criteria("*.txt", Cmp::AtLeast, 0, 45000, 45040.5);
    // readme.txt, 100% done.txt, a_b.txt, axb.txt, what?.txt
    EXPECT_EQ(c.Totals(ViewFilter::Found(f)),
              (CatalogTotals{5, 10 + 10 + 20 + 30 + 40, 102400 + 10 + 20 + 30 + 40}));
    struct Case {
        SortOrder order;
        Names names;
    } cases[] = {
        {SortOrder::Archive, {"readme.txt", "100% done.txt", "a_b.txt", "axb.txt", "what?.txt"}},
        {SortOrder::FileName, {"100% done.txt", "a_b.txt", "axb.txt", "readme.txt", "what?.txt"}},
        {SortOrder::UnpackedAsc,
         {"100% done.txt", "a_b.txt", "axb.txt", "what?.txt", "readme.txt"}},
        {SortOrder::UnpackedDesc,
         {"readme.txt", "what?.txt", "axb.txt", "a_b.txt", "100% done.txt"}},
        {SortOrder::DateAsc, {"readme.txt", "100% done.txt", "a_b.txt", "axb.txt", "what?.txt"}},
        {SortOrder::DateDesc, {"what?.txt", "axb.txt", "a_b.txt", "100% done.txt", "readme.txt"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.order));
        EXPECT_EQ(Found(f, k.order), k.names);
    }
}

TEST(CatalogDates, RangeOfEntryDates) {
    Catalog c;
    EXPECT_FALSE(c.EntryDateRange());
    c.BeginListing();
    for (TDateTime d : {45010.5, 0.0, -3.25, 45020.0}) {
        TCurrentEntry e;
        e.FileName = "f" + std::to_string(d);
        e.Date = d;
        c.AddEntry(e, 0, 1, "");
    }
    c.EndListing();
    const auto range = c.EntryDateRange();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->low, -3.25);
    EXPECT_EQ(range->high, 45020.0);
}

// Ties in a size or date order keep archive order in both directions, over a set large enough
// that an unstable sort would reorder them.
TEST(CatalogSort, TiesKeepArchiveOrderInBothDirections) {
    Catalog c;
    c.BeginListing();
    constexpr int kCount = 2000;
    for (int i = 0; i < kCount; ++i) {
        TCurrentEntry e;
        e.FileName = "f" + std::to_string(i);
        e.UnpackedSize = (i * 7) % 3;
        e.Date = 45000.0 + (i * 5) % 4;
        c.AddEntry(e, i, i + 1, "");
    }
    c.EndListing();
    struct Case {
        SortOrder order;
        bool bySize;
        bool descending;
    } cases[] = {
        {SortOrder::UnpackedAsc, true, false},
        {SortOrder::UnpackedDesc, true, true},
        {SortOrder::DateAsc, false, false},
        {SortOrder::DateDesc, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.order));
        const std::vector<Int64> ids = c.RowIds(ViewFilter::AllEntries(), k.order);
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(kCount));
        for (std::size_t i = 1; i < ids.size(); ++i) {
            const CatalogRow a = *c.Row(ids[i - 1]);
            const CatalogRow b = *c.Row(ids[i]);
            const double ka = k.bySize ? static_cast<double>(a.unpacked) : a.datetime;
            const double kb = k.bySize ? static_cast<double>(b.unpacked) : b.datetime;
            if (ka == kb)
                ASSERT_LT(a.dindex, b.dindex) << "tie out of archive order at " << i;
            else
                ASSERT_EQ(ka < kb, !k.descending) << "keys out of order at " << i;
        }
    }
}

} // namespace
} // namespace orvex
