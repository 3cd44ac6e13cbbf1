/*
 * Exercises the wildcard matcher, the folder/file splitters and TEntrySelector. TEntrySelector
 * turns FileSpec and ExcludeSpec masks, plus the recurse and literal switches, into a three-way
 * verdict for each stored name. The matcher tests pin down the raw "*" and "?" rules, including
 * multi-byte UTF-8 characters and a very long name. The selection table checks every case against
 * the same fixed list of stored names, so a change in one rule shows up as a wrong verdict for a
 * named entry.
 */
#include "engine/core/wildcard.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace orvex {
namespace {

// An empty mask matches only the empty name, and "?" needs exactly one character. Matching is
// case-sensitive, and "*" also spans backslashes because the matcher has no notion of folders.
TEST(WildcardMatch, Table) {
    struct Case {
        std::string name, mask;
        bool match;
    } cases[] = {
        {"", "", true},
        {"", "*", true},
        {"", "?", false},
        {"a", "", false},
        {"abc", "a*c", true},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"ac", "a*c", true},
        {"abc", "ABC", false},             // case-sensitive
        {"dir\\sub\\x.c", "dir*.c", true}, // "*" crosses separators
        {"aXbXc", "a*b*c", true},
        {"ab", "a*b*c", false},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*ppix", false},
        {"abcd", "*?", true},
        {"abcd", "*??????", false},
        {"a*b", "a*b", true},    // "*" in a name is an ordinary character to match
        {"file", "*.*", false},  // the matcher itself has no extension rule
        {"\xC3\xA9", "?", true}, // a UTF-8 sequence is one character
        {"\xC3\xA9", "??", false},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "??", true},
        {"caf\xC3\xA9.txt", "caf?.txt", true},
        {"\xFF\xFE", "??", true}, // a stray byte counts as one character
        {"\xC3\xA9", "\xC3\xA9", true},
        {"\xC3\xA9", "\xC3\xA8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name '" + c.name + "' mask '" + c.mask + "'");
        EXPECT_EQ(WildcardMatch(c.name, c.mask), c.match);
    }
}

TEST(WildcardMatch, StarHeavyPatternOnLongNameIsNotExponential) {
    // A backtracking matcher needs time exponential in the number of stars here; this one
    // walks the name a bounded number of times.
    std::string name(1 << 20, 'a');
    EXPECT_FALSE(WildcardMatch(name, "*a*a*a*a*a*a*a*a*a*a*b"));
    // With a trailing "b" the mask matches. Adding "c" after the last "b" of the mask must fail
    // again, because the name ends at "b".
    name += 'b';
    EXPECT_TRUE(WildcardMatch(name, "*a*a*a*a*a*a*a*a*a*a*b"));
    EXPECT_FALSE(WildcardMatch(name, "*a*a*a*a*a*a*a*a*a*a*bc"));
}

TEST(NameParts, FolderAndFile) {
    // FolderPart keeps the trailing separator and FilePart takes what follows it. A name ending in
    // a separator therefore has an empty file part, and a bare file name has an empty folder part.
    EXPECT_EQ(FolderPart("a\\b\\c.txt"), "a\\b\\");
    EXPECT_EQ(FilePart("a\\b\\c.txt"), "c.txt");
    EXPECT_EQ(FolderPart("c.txt"), "");
    EXPECT_EQ(FilePart("a\\b\\"), "");
}

using V = TEntrySelector::Verdict;

// Every case is checked against the same set of stored names; names not listed as selected or
// excluded must come out as not selected.
const std::vector<std::string> kNames = {
    "readme",        "README",      "a.txt",          "a.txt.bak",        "notes.",
    "docs\\",        "docs\\a.txt", "docs\\sub\\",    "docs\\sub\\b.txt", "docsx\\c.txt",
    "src\\Makefile", "x.tar.gz",    "weird*name.txt", "weirdXname.txt",   "caf\xC3\xA9.txt",
};

// One row of the selection table: the masks, the recurse and literal switches, and the stored
// names expected as kSelected or kExcluded. The Table test looks in selected first, so a name
// placed in both sets would count as selected.
struct SelectionCase {
    const char* what;
    std::vector<std::string> fileSpec, excludeSpec;
    bool recurse;
    bool literal;
    std::set<std::string> selected;
    std::set<std::string> excluded;
};

// Folder entries end in a backslash and are matched like files by masks such as "*.*". A folder
// mask with recurse reaches "docs\\sub\\b.txt" but not "docsx\\c.txt", which only shares the
// prefix. The extension-dot rule works both ways ("readme." finds "readme", "notes" finds
// "notes."). An empty FileSpec stops before any exclude is tested. In literal mode "*" is
// ordinary, a folder item takes its whole subtree, and a folder name without its separator finds
// nothing.
const SelectionCase kSelectionCases[] = {
    {"*.* with RecurseDirs selects every entry, names without an extension and folders too",
     {"*.*"},
     {},
     true,
     false,
     {"readme", "README", "a.txt", "a.txt.bak", "notes.", "docs\\", "docs\\a.txt", "docs\\sub\\",
      "docs\\sub\\b.txt", "docsx\\c.txt", "src\\Makefile", "x.tar.gz", "weird*name.txt",
      "weirdXname.txt", "caf\xC3\xA9.txt"},
     {}},
    {"*.* without RecurseDirs stays at the root",
     {"*.*"},
     {},
     false,
     false,
     {"readme", "README", "a.txt", "a.txt.bak", "notes.", "x.tar.gz", "weird*name.txt",
      "weirdXname.txt", "caf\xC3\xA9.txt"},
     {}},
    {"*.txt with RecurseDirs matches the file part at any depth",
     {"*.txt"},
     {},
     true,
     false,
     {"a.txt", "docs\\a.txt", "docs\\sub\\b.txt", "docsx\\c.txt", "weird*name.txt",
      "weirdXname.txt", "caf\xC3\xA9.txt"},
     {}},
    {"a folder mask without RecurseDirs needs the same folder",
     {"docs\\*.txt"},
     {},
     false,
     false,
     {"docs\\a.txt"},
     {}},
    {"a folder mask with RecurseDirs takes sub-folders, not a sibling sharing the prefix",
     {"docs\\*.txt"},
     {},
     true,
     false,
     {"docs\\a.txt", "docs\\sub\\b.txt"},
     {}},
    {"\"/\" in a mask is the archive separator",
     {"docs/*.txt"},
     {},
     false,
     false,
     {"docs\\a.txt"},
     {}},
    {"names are case-sensitive: readme", {"readme"}, {}, true, false, {"readme"}, {}},
    {"names are case-sensitive: README", {"README"}, {}, true, false, {"README"}, {}},
    {"a plain name with RecurseDirs is looked for in every folder",
     {"a.txt"},
     {},
     true,
     false,
     {"a.txt", "docs\\a.txt"},
     {}},
    {"a plain name without RecurseDirs only at the root",
     {"a.txt"},
     {},
     false,
     false,
     {"a.txt"},
     {}},
    {"a full stored name", {"docs\\a.txt"}, {}, true, false, {"docs\\a.txt"}, {}},
    {"a name differing only by the dot the extension rule appends (mask side)",
     {"readme."},
     {},
     true,
     false,
     {"readme"},
     {}},
    {"a name differing only by the dot the extension rule appends (name side)",
     {"notes"},
     {},
     true,
     false,
     {"notes."},
     {}},
    {"\"?\" is one character, also a UTF-8 one",
     {"caf?.txt", "?.txt"},
     {},
     true,
     false,
     {"caf\xC3\xA9.txt", "a.txt", "docs\\a.txt", "docs\\sub\\b.txt", "docsx\\c.txt"},
     {}},
    {"in mask mode a stored \"*\" acts as a wildcard",
     {"weird*name.txt"},
     {},
     true,
     false,
     {"weird*name.txt", "weirdXname.txt"},
     {}},
    {"excludes win over includes and are reported",
     {"*.*"},
     {"*.txt", "src\\*"},
     true,
     false,
     {"readme", "README", "a.txt.bak", "notes.", "docs\\", "docs\\sub\\", "x.tar.gz"},
     {"a.txt", "docs\\a.txt", "docs\\sub\\b.txt", "docsx\\c.txt", "weird*name.txt",
      "weirdXname.txt", "caf\xC3\xA9.txt", "src\\Makefile"}},
    {"an empty FileSpec selects nothing and reports no exclusion",
     {},
     {"*.*"},
     true,
     false,
     {},
     {}},
    {"empty masks are skipped", {"", ""}, {}, true, false, {}, {}},
    {"literal: a stored \"*\" selects only itself",
     {"weird*name.txt"},
     {},
     true,
     true,
     {"weird*name.txt"},
     {}},
    {"literal: a folder selects itself and everything below it",
     {"docs\\"},
     {},
     true,
     true,
     {"docs\\", "docs\\a.txt", "docs\\sub\\", "docs\\sub\\b.txt"},
     {}},
    {"literal: several items, \"/\" separators, case-sensitive",
     {"docs/sub/", "README"},
     {},
     true,
     true,
     {"docs\\sub\\", "docs\\sub\\b.txt", "README"},
     {}},
    {"literal: a folder name without its separator names no entry",
     {"docs"},
     {},
     true,
     true,
     {},
     {}},
    // An exclude mask is tested before the FileSpec items, so it reports every name it matches.
    {"literal: excludes still apply",
     {"docs\\"},
     {"*.txt"},
     true,
     true,
     {"docs\\", "docs\\sub\\"},
     {"a.txt", "docs\\a.txt", "docs\\sub\\b.txt", "docsx\\c.txt", "weird*name.txt",
      "weirdXname.txt", "caf\xC3\xA9.txt"}},
};

// Each case builds one selector and checks all fifteen names, and the nested traces name both the
// case and the name in any failure.
TEST(EntrySelection, Table) {
    for (const SelectionCase& c : kSelectionCases) {
        SCOPED_TRACE(c.what);
        const TEntrySelector sel(c.fileSpec, c.excludeSpec, c.recurse, c.literal);
        for (const std::string& name : kNames) {
            SCOPED_TRACE(name);
            // Anything not listed in either set must come out kNotSelected, which the third branch
            // of this choice supplies.
            const V expected = c.selected.count(name)   ? V::kSelected
                               : c.excluded.count(name) ? V::kExcluded
                                                        : V::kNotSelected;
            EXPECT_EQ(sel.Check(name), expected);
        }
    }
}

// Even a "*" mask, in either mode, leaves the empty name kNotSelected, and the empty second mask
// adds nothing.
TEST(EntrySelection, EmptyNameIsNeverSelected) {
    for (bool literal : {false, true}) {
        const TEntrySelector sel({"*", ""}, {}, true, literal);
        EXPECT_EQ(sel.Check(""), V::kNotSelected);
    }
}

TEST(EntrySelection, ManyExactNamesAgreeWithTheWildcardPath) {
    // The exact names go through the hash sets; the same names with their last character
    // replaced by "?" go through the wildcard list. Both must select the same entries.
    std::vector<std::string> exact, wild, names;
    // The 2000 names spread over seven folders, "dir0" to "dir6". Every third one goes into both
    // spec lists, and the wildcard copy has "?" in place of its final "t".
    for (int i = 0; i < 2000; ++i) {
        const std::string n = "dir" + std::to_string(i % 7) + "\\file" + std::to_string(i) + ".dat";
        names.push_back(n);
        if (i % 3 == 0) {
            exact.push_back(n);
            wild.push_back(n.substr(0, n.size() - 1) + "?");
        }
    }
    // Each mask carries its folder, so it matches with and without RecurseDirs, and both settings
    // must give the same verdicts.
    for (bool recurse : {false, true}) {
        const TEntrySelector a(exact, {}, recurse), b(wild, {}, recurse);
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const V expected = i % 3 == 0 ? V::kSelected : V::kNotSelected;
            EXPECT_EQ(a.Check(names[i]), expected);
            EXPECT_EQ(b.Check(names[i]), expected);
        }
    }
}

} // namespace
} // namespace orvex
