/*
 * Tests for Catalog, which keeps an archive listing as rows in an SQL database with the tables
 * zipdata and zipext. Entries go in through AddEntry between BeginListing and EndListing. They are
 * read back by index, by name, by folder view and sort order, and as totals. The helpers Entry,
 * Load, Names and ZipextRows build entries, refill a catalog, and read views or extension rows
 * back as plain lists. Cases cover name splitting, names that look like SQL or LIKE patterns,
 * refused statements, saturating totals, a failure in the middle of a listing, and closing.
 */
#include "catalog/catalog.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/core/arc_vocabulary.h"

namespace orvex {
namespace {

// Packed size is half the unpacked size, so Entry("x", 300) packs to 150; the folder totals
// further down are worked out from this halving.
TCurrentEntry Entry(std::string name, Int64 unpacked = 0, TDateTime date = 0) {
    TCurrentEntry e;
    e.FileName = std::move(name);
    e.UnpackedSize = unpacked;
    e.PackedSize = unpacked / 2;
    e.Date = date;
    e.sCompressionMethod = "Deflate";
    return e;
}

// Loads the names in archive order with dindex 1, 2, 3 ...
void Load(Catalog& c, const std::vector<TCurrentEntry>& entries) {
    // Clearing first makes a second Load replace the earlier rows instead of adding to them; tests
    // that reuse one Catalog depend on that.
    c.Clear();
    c.BeginListing();
    int i = 0;
    for (const TCurrentEntry& e : entries)
        c.AddEntry(e, 100 * i, i + 1, "a____"), ++i;
    c.EndListing();
}

// Full paths of the rows the filter selects, in the given order, so a view can be compared as one
// list.
std::vector<std::string> Names(Catalog& c, const ViewFilter& f, SortOrder order) {
    std::vector<std::string> out;
    for (Int64 id : c.RowIds(f, order))
        out.push_back(c.Row(id)->FullPath());
    return out;
}

std::vector<std::string> ZipextRows(Catalog& c) {
    std::vector<std::string> out;
    // Each extension row prints as extension=iconid, so an extension with no info set yet shows as
    // -1.
    CatalogStatement st = c.Prepare("SELECT fextension, iconid FROM zipext ORDER BY fextension");
    while (st.Step())
        out.push_back(st.Text(0) + "=" + std::to_string(st.Int(1)));
    return out;
}

// Only the last backslash splits folder from file, so "/" and ":" stay in the file name; the
// extension starts at the last dot of the file part and is lowercased.
TEST(CatalogNames, SplitAtBackslashOnly) {
    struct Case {
        const char* name;
        const char* folder;
        const char* filename;
        const char* extension;
    } cases[] = {
        {"readme.txt", "", "readme.txt", ".txt"},
        {"docs\\a\\Notes.TXT", "docs\\a\\", "Notes.TXT", ".txt"},
        {"a.tar.gz", "", "a.tar.gz", ".gz"},            // only the last extension counts
        {"docs\\", "docs\\", "", ""},                   // directory entry
        {"c:name.txt", "", "c:name.txt", ".txt"},       // ":" is an ordinary character
        {"dir.d\\Makefile", "dir.d\\", "Makefile", ""}, // a dot in the folder is no extension
        {"x.", "", "x.", "."},
        {"\\lead\\f.C", "\\lead\\", "f.C", ".c"},
        {"dir/file.txt", "", "dir/file.txt", ".txt"}, // names reach us with "\" separators
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SplitName s = SplitEntryName(c.name);
        EXPECT_EQ(s.folder, c.folder);
        EXPECT_EQ(s.filename, c.filename);
        EXPECT_EQ(s.extension, c.extension);
    }
}

TEST(CatalogNames, CrcAndEncryptionTexts) {
    // CRCs print as eight uppercase hex digits padded with zeros: 0x1A2B3C gives 001A2B3C.
    EXPECT_EQ(CrcText(0x1A2B3C), "001A2B3C");
    EXPECT_EQ(CrcText(0), "00000000");
    EXPECT_EQ(CrcText(0xDEADBEEF), "DEADBEEF");
    struct Case {
        TEncryptionMethod m;
        const char* text;
    } cases[] = {
        {emAes1_128, "Aes1-128"},
        {emAes2_256, "Aes2-256"},
        {emZip_V2, "ZipV2"},
        {emPkAes1_192, "PkAes1-192"},
        {emPkAes2_256, "PkAes2-256"},
        {emNone, ""},
        {emUnsupported, "Unsupported"},
        {static_cast<TEncryptionMethod>(emUnsupported + 1), "Unknown"},
    };
    // emNone maps to an empty text, and a value past emUnsupported maps to "Unknown".
    for (const Case& c : cases)
        EXPECT_EQ(EncryptionMethodText(c.m), c.text) << int(c.m);
}

TEST(Catalog, StoresEveryColumnOfAnEntry) {
    Catalog c;
    TCurrentEntry e = Entry("docs\\big.BIN");
    e.Date = 45000.5;
    // The sizes and the offset lie above 32 bits, so these checks show the stored columns keep all
    // 64 bits.
    e.PackedSize = 5LL << 30; // above 4 GiB
    e.UnpackedSize = (1LL << 40) + 3;
    e.Ratio = 99;
    e.CRC = 0x1A2B3C;
    e.EncryptionMethod = emAes2_256;
    e.ExternalAttr = 32;
    e.VolumeName = "/tmp/set.z01";
    e.FileComment = "a comment";
    c.BeginListing();
    // The offset (1<<33)+7 and the dindex 42 come from the AddEntry arguments, not from the entry.
    c.AddEntry(e, (1LL << 33) + 7, 42, "a____");
    c.EndListing();

    const auto id = c.FindEntry("docs\\big.BIN");
    ASSERT_TRUE(id);
    const CatalogRow r = *c.Row(*id);
    EXPECT_EQ(r.filename, "big.BIN");
    EXPECT_EQ(r.folder, "docs\\");
    EXPECT_EQ(r.fileextension, ".bin");
    EXPECT_DOUBLE_EQ(r.datetime, 45000.5);
    EXPECT_EQ(r.packed, 5LL << 30);
    EXPECT_EQ(r.unpacked, (1LL << 40) + 3);
    EXPECT_EQ(r.ratio, 99);
    EXPECT_EQ(r.method, "Deflate");
    // The attribute text joins the letters given to AddEntry with ExternalAttr in decimal, so
    // "a____" and 32 give "a____ (32)".
    EXPECT_EQ(r.attr, "a____ (32)");
    EXPECT_EQ(r.crc, "001A2B3C");
    EXPECT_EQ(r.offset, (1LL << 33) + 7);
    EXPECT_EQ(r.encrypted, "Aes2-256");
    EXPECT_EQ(r.volumeid, "/tmp/set.z01");
    EXPECT_EQ(r.comment, "a comment");
    EXPECT_EQ(r.dindex, 42);
    // No extension info has been set, so the icon is -1 and the file type is empty.
    EXPECT_EQ(r.iconId, -1);
    EXPECT_FALSE(r.fileType);
    // RowByIndex looks rows up by dindex; index 43 was never added, so it finds nothing.
    EXPECT_EQ(c.RowByIndex(42)->rowId, *id);
    EXPECT_FALSE(c.RowByIndex(43));
}

TEST(Catalog, AttributeTextAndEmptyTextsAreNotNull) {
    Catalog c;
    TCurrentEntry unix = Entry("run.sh");
    unix.ExternalAttr = 0x81ED;
    c.BeginListing();
    c.AddEntry(unix, 0, 1, "-rwxr-xr-x");
    c.AddEntry(Entry("plain"), 0, 2, ""); // undecided types give no letters
    c.EndListing();
    // 0x81ED is 33261 in decimal, printed after the letters.
    EXPECT_EQ(c.RowByIndex(1)->attr, "-rwxr-xr-x (33261)");
    // Empty letters still leave the space before the parentheses.
    EXPECT_EQ(c.RowByIndex(2)->attr, " (0)");
    // Empty comment, encryption, volume and extension are empty texts, never NULL.
    CatalogStatement st =
        c.Prepare("SELECT count(*) FROM zipdata WHERE comment IS NULL OR encrypted IS NULL OR "
                  "volumeid IS NULL OR fileextension IS NULL OR folder IS NULL");
    ASSERT_TRUE(st.Step());
    EXPECT_EQ(st.Int(0), 0);
}

TEST(Catalog, HostileNamesAreStoredAsNames) {
    const std::vector<std::string> names = {
        R"(a.x";DELETE FROM zipdata;--)",
        R"(it's "quoted".txt)",
        R"(x'); DROP TABLE zipext; --)",
        R"(dir"\in"side.c)",
    };
    Catalog c;
    std::vector<TCurrentEntry> entries;
    for (const std::string& n : names)
        entries.push_back(Entry(n));
    Load(c, entries);
    // The count staying at four shows that none of the SQL-like names ran as a statement.
    EXPECT_EQ(c.Totals().count, static_cast<Int64>(names.size()));
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        const auto id = c.FindEntry(n);
        ASSERT_TRUE(id);
        EXPECT_EQ(c.Row(*id)->FullPath(), n);
    }
    // Folder view of a folder whose name holds a quote.
    EXPECT_EQ(Names(c, ViewFilter::OfFolder("dir\"\\"), SortOrder::Archive),
              std::vector<std::string>{R"(dir"\in"side.c)"});
    // The extension of the first name (".x\";delete ...") is resolvable like any other.
    c.SetExtensionInfo(R"(.x";delete from zipdata;--)", 7, R"(type "with" quotes)");
    // The row takes the icon and type set for its lowercased extension, which is everything after
    // the name's only dot, quotes included.
    const CatalogRow r = *c.Row(*c.FindEntry(names[0]));
    EXPECT_EQ(r.iconId, 7);
    EXPECT_EQ(r.fileType.value_or(""), R"(type "with" quotes)");
    EXPECT_EQ(c.Totals().count, static_cast<Int64>(names.size()));
}

TEST(Catalog, StatementSafetySwitches) {
    Catalog c;
    Load(c, {Entry("a.txt")});
    struct Case {
        const char* what;
        const char* sql;
    } refused[] = {
        {"second statement", "SELECT 1; DELETE FROM zipdata"},
        {"double-quoted literal", R"(SELECT count(*) FROM zipdata WHERE filename = "a.txt")"},
        {"attach", "ATTACH DATABASE ':memory:' AS other"},
    };
    // A refused text may throw CatalogError either at Prepare or at the first Step; the test
    // accepts either.
    for (const Case& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_THROW(
            {
                CatalogStatement st = c.Prepare(r.sql);
                st.Step();
            },
            CatalogError);
    }
    // Execute refuses two statements as well, and the count of 1 below shows the first DELETE did
    // not run.
    EXPECT_THROW(c.Execute("DELETE FROM zipdata; DELETE FROM zipext"), CatalogError);
    EXPECT_EQ(c.Totals().count, 1);
    // Single-quoted literals and trailing semicolons stay usable for our own fixed texts.
    CatalogStatement ok = c.Prepare("SELECT count(*) FROM zipdata WHERE filename = 'A.TXT';");
    // 'A.TXT' finds the row 'a.txt', so "=" on the filename column in SQL ignores case, while
    // FindEntry below stays case-sensitive.
    ASSERT_TRUE(ok.Step());
    EXPECT_EQ(ok.Int(0), 1);
}

TEST(Catalog, ExtensionRowsOnePerDistinctExtension) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> zipext;
    } cases[] = {
        {"empty archive", {}, {}},
        {"case merges", {"Readme.TXT", "notes.txt"}, {".txt=-1"}},
        {"no extension shares one row", {"Makefile", "dir\\", "x.c"}, {"=-1", ".c=-1"}},
    };
    // One Catalog is reused for all cases, so each Load must also drop the extension rows of the
    // case before it.
    Catalog c;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<TCurrentEntry> entries;
        for (const std::string& n : k.names)
            entries.push_back(Entry(n));
        Load(c, entries);
        EXPECT_EQ(ZipextRows(c), k.zipext);
    }
    // Clear empties both tables: the totals fall to zero and no extension row is left.
    c.Clear();
    EXPECT_EQ(c.Totals(), CatalogTotals{});
    EXPECT_TRUE(ZipextRows(c).empty());
}

TEST(Catalog, FoldersForTheTree) {
    // Each distinct folder is listed once, with the root as "". "\docs\" is a folder of its own
    // and sorts before "b\", because a backslash comes before the letters.
    Catalog c;
    Load(c, {Entry("top.txt"), Entry("docs\\a\\x"), Entry("Docs\\y"), Entry("docs\\z"),
             Entry("\\docs\\w"), Entry("b\\c")});
    // Docs\ and docs\ are two folders; the order ignores case, and case variants follow byte
    // order.
    EXPECT_EQ(c.Folders(),
              (std::vector<std::string>{"", "\\docs\\", "b\\", "Docs\\", "docs\\", "docs\\a\\"}));
}

TEST(Catalog, TotalsSaturateOnSizesFromDamagedHeaders) {
    // Sizes read from a hostile archive can add up past 64 bits; the totals must neither
    // fail nor wrap.
    Catalog c;
    TCurrentEntry big = Entry("a.bin");
    big.UnpackedSize = std::numeric_limits<Int64>::max() - 5;
    big.PackedSize = std::numeric_limits<Int64>::max() - 5;
    // Two sizes near the Int64 maximum would overflow when added; the totals stop at the maximum
    // instead.
    Load(c, {big, big, Entry("b.txt", 10)});
    const CatalogTotals t = c.Totals();
    EXPECT_EQ(t.count, 3);
    EXPECT_EQ(t.packed, std::numeric_limits<Int64>::max());
    EXPECT_EQ(t.unpacked, std::numeric_limits<Int64>::max());
    // ordinary sizes stay exact
    Load(c, {Entry("x", (1LL << 40) + 3), Entry("y", 7)});
    // (1<<40)+3 plus 7 gives exactly (1<<40)+10.
    EXPECT_EQ(c.Totals().unpacked, (1LL << 40) + 10);
}

TEST(Catalog, FolderViewOrderAndTotals) {
    Catalog c;
    Load(c, {
                Entry("docs\\b.txt", 300, 3.0),
                Entry("docs\\A.txt", 100, 5.0),
                Entry("\\docs\\c.txt", 200, 1.0),
                Entry("Docs\\d.txt", 200, 4.0),
                Entry("docs\\sub\\e.txt", 1000, 2.0),
                Entry("top.txt", 50, 6.0),
            });
    const ViewFilter docs = ViewFilter::OfFolder("docs\\");
    // Within docs\, the sizes are A 100, c 200, b 300 and the dates c 1, b 3, A 5, which sets each
    // expected order; FileName order ignores case, so A comes before b.
    struct Case {
        SortOrder order;
        std::vector<std::string> names;
    } cases[] = {
        {SortOrder::Archive, {"docs\\b.txt", "docs\\A.txt", "\\docs\\c.txt"}},
        {SortOrder::FileName, {"docs\\A.txt", "docs\\b.txt", "\\docs\\c.txt"}},
        {SortOrder::UnpackedAsc, {"docs\\A.txt", "\\docs\\c.txt", "docs\\b.txt"}},
        {SortOrder::UnpackedDesc, {"docs\\b.txt", "\\docs\\c.txt", "docs\\A.txt"}},
        {SortOrder::DateAsc, {"\\docs\\c.txt", "docs\\b.txt", "docs\\A.txt"}},
        {SortOrder::DateDesc, {"docs\\A.txt", "docs\\b.txt", "\\docs\\c.txt"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.order));
        EXPECT_EQ(Names(c, docs, k.order), k.names);
    }
    // Setting 4 maps to UnpackedDesc, and both 0 and the out-of-range 7 fall back to Archive.
    EXPECT_EQ(SortOrderFromSetting(4), SortOrder::UnpackedDesc);
    EXPECT_EQ(SortOrderFromSetting(0), SortOrder::Archive);
    EXPECT_EQ(SortOrderFromSetting(7), SortOrder::Archive);

    // Docs\ differs from docs\ in case only, and is a folder of its own.
    EXPECT_EQ(c.Totals(docs), (CatalogTotals{3, 300, 600}));
    const ViewFilter upperDocs = ViewFilter::OfFolder("Docs\\");
    EXPECT_EQ(Names(c, upperDocs, SortOrder::FileName), std::vector<std::string>{"Docs\\d.txt"});
    EXPECT_EQ(c.Totals(upperDocs), (CatalogTotals{1, 100, 200}));
    EXPECT_EQ(c.Totals(ViewFilter::OfFolder("DOCS\\")), CatalogTotals{});
    // The root folder "" holds only top.txt, 50 unpacked and 25 packed.
    EXPECT_EQ(c.Totals(ViewFilter::OfFolder("")), (CatalogTotals{1, 25, 50}));
    EXPECT_EQ(c.Totals(ViewFilter::OfFolder("nothing\\")), CatalogTotals{});
    // All six rows together: 1850 unpacked, docs\sub\e.txt included, and 925 packed.
    EXPECT_EQ(c.Totals(), (CatalogTotals{6, 925, 1850}));
    EXPECT_EQ(c.RowIds(ViewFilter::AllEntries(), SortOrder::Archive).size(), 6u);
}

TEST(Catalog, CommandsAddressEntriesLiterally) {
    Catalog c;
    Load(c, {Entry("docs\\"), Entry("docs\\a.txt"), Entry("Docs\\b.txt"), Entry("\\docs\\c.txt"),
             Entry("docs2\\d.txt"), Entry("do_s\\e.txt"), Entry("docs\\sub\\f.txt"),
             Entry("100%.txt"), Entry("1000.txt")});
    EXPECT_EQ(
        c.EntriesUnder("docs\\"),
        (std::vector<std::string>{"docs\\", "docs\\a.txt", "\\docs\\c.txt", "docs\\sub\\f.txt"}));
    EXPECT_EQ(c.EntriesUnder("do_s\\"), std::vector<std::string>{"do_s\\e.txt"});
    EXPECT_TRUE(c.EntriesUnder("DOCS\\").empty());
    struct Case {
        const char* path;
        bool found;
    } cases[] = {
        {"docs\\a.txt", true},  {"DOCS\\A.TXT", false}, {"Docs\\b.txt", true},
        {"docs\\b.txt", false}, {"100%.txt", true},     {"10_0.txt", false},
        {"1000.txt", true},     {"docs\\", true},       {"docs", false},
    };
    // FindEntry matches exactly and with case; % and _ are not wildcards, and "docs" without its
    // trailing backslash is not the folder entry docs\.
    for (const Case& k : cases)
        EXPECT_EQ(c.FindEntry(k.path).has_value(), k.found) << k.path;
}

TEST(Catalog, NamesThatAreNotPlainTextStayExact) {
    // Bytes that are not UTF-8, and a NUL inside a name, are kept and matched byte for byte.
    const std::string latin1("caf\xE9\\men\xFC.txt");
    // sizeof counts the closing NUL, so subtracting one keeps the inner NUL and drops only the
    // closing one.
    const char nulName[] = "nul\0part\\x.txt";
    const std::string withNul(nulName, sizeof nulName - 1);
    const std::string multibyte("\xC3\xA9t\xC3\xA9\\a.txt"); // "été\a.txt"
    Catalog c;
    Load(c, {Entry(latin1), Entry(withNul), Entry(multibyte)});
    for (const std::string& name : {latin1, withNul, multibyte}) {
        SCOPED_TRACE(testing::PrintToString(name));
        const auto id = c.FindEntry(name);
        ASSERT_TRUE(id);
        EXPECT_EQ(c.Row(*id)->FullPath(), name);
        // The folder is the name up to and including its last backslash; each of these folders
        // holds just that one entry.
        const std::string folder = name.substr(0, name.rfind('\\') + 1);
        EXPECT_EQ(c.EntriesUnder(folder), std::vector<std::string>{name});
    }
    // The bytes before the NUL, on their own, must not find the name that contains them.
    EXPECT_FALSE(c.FindEntry(std::string("nul", 3)));
}

TEST(Catalog, FailingInsertKeepsEarlierRows) {
    Catalog c;
    // The trigger aborts any insert named bad, which makes AddEntry fail in the middle of a
    // listing.
    c.Execute("CREATE TRIGGER refuse BEFORE INSERT ON zipdata WHEN NEW.filename = 'bad' "
              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    c.BeginListing();
    c.AddEntry(Entry("one.txt"), 0, 1, "");
    c.AddEntry(Entry("two.c"), 0, 2, "");
    try {
        c.AddEntry(Entry("bad"), 0, 3, "");
        FAIL() << "the insert should have failed";
    } catch (const CatalogError& e) {
        EXPECT_NE(std::string(e.what()).find("refused by test"), std::string::npos);
    }
    // The failed entry is not counted, and the two inserts before it remain.
    EXPECT_EQ(c.EntriesRead(), 2);
    // EndListing still closes the listing after the error, and the extension rows come from the
    // two kept entries only.
    c.EndListing();
    EXPECT_FALSE(c.InListing());
    EXPECT_EQ(c.Totals().count, 2);
    EXPECT_EQ(ZipextRows(c), (std::vector<std::string>{".c=-1", ".txt=-1"}));
    // The catalog is usable for the next listing.
    Load(c, {Entry("three")});
    EXPECT_EQ(c.Totals().count, 1);
}

TEST(Catalog, CommentUpdateAndClose) {
    Catalog c;
    Load(c, {Entry("a"), Entry("b")});
    // Updates the row with dindex 2; the quotes and semicolon in the text must be stored as they
    // stand.
    c.SetEntryComment(2, R"(new "comment"; DROP TABLE zipdata)");
    EXPECT_EQ(c.RowByIndex(2)->comment, R"(new "comment"; DROP TABLE zipdata)");
    EXPECT_EQ(c.RowByIndex(1)->comment, "");
    c.Close();
    EXPECT_FALSE(c.IsOpen());
    // After Close, queries throw CatalogError instead of returning empty totals.
    EXPECT_THROW(c.Totals(), CatalogError);
}

} // namespace
} // namespace orvex
