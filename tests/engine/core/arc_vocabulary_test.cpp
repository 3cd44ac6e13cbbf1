/*
 * Checks the archive-type vocabulary tables against fixed expectations: the display name of each
 * type, archive extension lookup, the comment-editable and zipped predicates, attribute strings
 * and compression method names. Most tests walk every type from 0 below kArcTypeCount, or a table
 * of cases, and tag failures with SCOPED_TRACE so a failing row names its type. The last test
 * checks the shape of the method-name table rather than its text: every method family is reached
 * from some type and has rows, each key is named once, and keys split by option bits have exactly
 * four rows.
 */
#include "engine/core/arc_vocabulary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace orvex {
namespace {

// ---- tables by type ----

TEST(ArcTypeNames, FixedWidthAndDistinct) {
    // A repeated name shows up as a failed insert below.
    std::set<std::string_view> seen;
    for (int t = 0; t < kArcTypeCount; ++t) {
        const std::string_view n = ArcTypeName(static_cast<TArcType>(t));
        SCOPED_TRACE(ArcTypeId(static_cast<TArcType>(t)));
        // Names are padded to a fixed width of 10 characters; only atNA's is 11, as "Not avail. "
        // shows.
        EXPECT_EQ(n.size(), t == atNA ? 11u : 10u);
        EXPECT_TRUE(seen.insert(n).second);
    }
    EXPECT_EQ(ArcTypeName(atNA), "Not avail. ");
    // The tenth character here is a tab, and it counts toward the width like a space.
    EXPECT_EQ(ArcTypeName(atMsGZ), "MsGZ     \t");
    EXPECT_EQ(ArcTypeName(atJarExe), "JJAR SFX  ");
    EXPECT_EQ(ArcTypeName(atZipDS), "Zip Span  ");
    EXPECT_EQ(ArcTypeName(at7Zip), "7zip      ");
}

// IsArchiveExt returns a position in its table, or -1 when nothing matches.
TEST(ArcTypeTests, ArchiveExtensions) {
    struct Case {
        const char* ext;
        int pos;
    } cases[] = {{".ACE", 1},   {".ace", 1}, {".Zip", 27}, {".TSL", 29}, {"7z", 30},
                 {"7-ZIP", 32}, {".7z", -1}, {"zip", -1},  {"", -1},     {".tar.gz", -1}};
    // Matching ignores letter case but not the dot. ".Zip" finds 27 while "zip" gives -1, and "7z"
    // finds 30 while ".7z" gives -1. A compound extension and the empty string both give -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(IsArchiveExt(c.ext), c.pos);
    }
}

TEST(ArcTypeTests, CommentEditableAndZipped) {
    const std::set<TArcType> zipped = {atJar, atJarExe, atZip, atZipExe};
    for (int i = 0; i < kArcTypeCount; ++i) {
        const TArcType t = static_cast<TArcType>(i);
        SCOPED_TRACE(ArcTypeId(t));
        // Only atZip is comment-editable, while four types count as zipped, so the two predicates
        // are checked separately for every type.
        EXPECT_EQ(IsCommentEditable(t), t == atZip);
        EXPECT_EQ(IsZipped(t), zipped.count(t) == 1);
    }
}

TEST(FileAttributes, Table) {
    // With host 0, or with a type other than ACE and RAR, the result is the five-letter form and
    // pad fills each unset flag. Host 3 on RAR or ACE gives the Unix form: 0x41ED is a folder with
    // mode 0755, giving "drwxr-xr-x". In 0x0DA4 the setuid and setgid bits sit over clear execute
    // bits, so they show as capital S. In 0x05FF setgid over a set group execute bit shows as s,
    // and the zero type bits take the pad '.'.
    struct Case {
        TArcType type;
        Byte host;
        DWord attr;
        char pad;
        std::string text;
    } cases[] = {
        {atZip, 0, 0x10, '-', "d----"},
        {atZip, 0, 0x21, '-', "ar---"},
        {atZip, 0, 0x30, '-', "d----"}, // "d" replaces "a"
        {atZip, 0, 0x27, ' ', "arsh "},
        {atZip, 0, 0x4002, '.', "...e."}, // "e" replaces "h"
        {atZip, 3, 0x41ED, '-', "arse-"}, // only ACE and RAR show the Unix form
        {atRar, 0, 0x20, '-', "a----"},
        {atRar, 3, 0x41ED, '-', "drwxr-xr-x"},
        {atAceExe, 3, 0x81A4, '-', "-rw-r--r--"},
        {atRarExe, 3, 0x09ED, '-', "-rwsr-xr-x"},
        {atAce, 3, 0x0DA4, '-', "-rwSr-Sr--"},
        {atRar, 3, 0x05FF, '.', ".rwxrwsrwx"},
        {atNA, 0, 0x21, '-', ""},
        {atUnknown, 0, 0x21, '-', ""},
        {atFileOpenErr, 3, 0x41ED, '-', ""},
    };
    for (const Case& c : cases) {
        // The trace shows the attribute in decimal.
        SCOPED_TRACE(std::string(ArcTypeId(c.type)) + " " + std::to_string(c.attr));
        EXPECT_EQ(FileAttrToString(c.type, c.host, c.attr, c.pad), c.text);
    }
}

// ---- method names ----

TEST(MethodNames, Table) {
    // For ZIP method 8, bits 1 and 2 of BitFlag pick the suffix: 0 gives N, 2 gives X, 4 gives F
    // and 6 gives S. Other bits are ignored, so 3, 0x0A and 0x0804 read as 2, 2 and 4. Method 99
    // is named by AesMethod instead. ExternalAttr 0x10 or IsDirectory can give "<Dir>" for some
    // types, though TAR stays "Tarred". GZIP method 5 is told apart only by Signature.
    struct Case {
        TArcType type;
        int method;
        Word flag;
        DWord ext;
        Word aes;
        bool dir;
        Word sig;
        const char* text;
    } cases[] = {
        {atZip, 0, 0, 0, 0, false, 0, "Stored"},
        {atZipMV, 12, 0, 0, 0, false, 0, "BZip2"},
        {atJar, 98, 0, 0, 0, false, 0, "PPMDi1"},
        {atZipExe, 5, 0, 0, 0, false, 0, "Reduce-4"},
        {atZip, 8, 0, 0, 0, false, 0, "DFLT-N"},
        {atZip, 8, 2, 0, 0, false, 0, "DFLT-X"},
        {atZip, 8, 4, 0, 0, false, 0, "DFLT-F"},
        {atZip, 8, 6, 0, 0, false, 0, "DFLT-S"},
        {atZip, 8, 3, 0, 0, false, 0, "DFLT-X"},      // encrypted, maximum
        {atZip, 8, 0x000A, 0, 0, false, 0, "DFLT-X"}, // data descriptor, maximum
        {atZip, 8, 0x0804, 0, 0, false, 0, "DFLT-F"}, // UTF-8 name, fast
        {atZipDS, 9, 6, 0, 0, false, 0, "DFLT-S"},
        {atZip, 99, 2, 0, 8, false, 0, "DFLT-X"}, // AES: the real method
        {atZip, 99, 0, 0, 0, false, 0, "Stored"},
        {atZip, 99, 0, 0, 99, false, 0, "Unsupported"},
        {atZip, 11, 0, 0x10, 0, false, 0, "<Dir>"},
        {atZip, 11, 0, 0, 0, false, 0, "Unsupported"},
        {atAce, 7, 0, 0, 0, false, 0, "Stored"},
        {atAceExe, 6, 0, 0, 0, false, 0, "Unsupported"},
        {atArc, 30, 0, 0, 0, false, 0, "<Dir>"},
        {atArc, 9, 0, 0, 0, false, 0, "Pack11"},
        {atArcExe, 3, 0, 0, 0, false, 0, "Packed"},
        {atArj, 3, 0, 0, 0, false, 0, "2nd Fast"},
        {atArjExe, 1, 0, 0, 0, true, 0, "<Dir>"},
        {atArj, 4, 0, 0, 0, false, 0, "Unsupported"},
        {atBh, 12, 2, 0, 0, false, 0, "BZip2-X"},
        {atBh, 12, 0x0E, 0, 0, false, 0, "BZip2-S"},
        {atBh, 8, 0, 0, 0, false, 0, "DFLT-N"},
        {atBhExe, 3, 0, 0, 0, false, 0, "Fused3"},
        {atBz2, 1, 0, 0, 0, false, 0, "BZ'd"},
        {atCab, 1, 0, 0, 0, false, 0, "MsZIP"},
        {atCab, 3, 0, 0, 0, false, 0, "Lzx"},
        {atCabExe, 15, 0, 0, 0, false, 0, "Lzx15"},
        {atCab, 21, 0, 0, 0, false, 0, "Unsupported"},
        {atGZip, 8, 0, 0, 0, false, 0x8B1F, "Deflate"},
        {atGZip, 144, 0, 0, 0, false, 0, "LzwMAGIC"},
        {atGZip, 5, 0, 0, 0, false, 0x1E1F, "PackMAGIC"},
        {atGZip, 5, 0, 0, 0, false, 0xA01F, "LzhMAGIC"},
        {atGZip, 5, 0, 0, 0, false, 0, "Unsupported"},
        {atHA, 14, 0, 0, 0, false, 0, "<Dir>"},
        {atHA, 15, 0, 0, 0, false, 0, "Special"},
        {atLzh, '5', 0, 0, 0, false, 0, "Frozen-5"},
        {atLha, 'd', 0, 0, 0, false, 0, "<Dir>"},
        {atLhaExe, '0', 0, 0, 0, false, 0, "Stored"},
        {atLzhExe, '8', 0, 0, 0, false, 0, "Unsupported"},
        {atPak, 8, 0, 0, 0, false, 0, "Varible"},
        {atPakExe, 1, 0, 0, 0, false, 0, "Unsupported"},
        {atRar, '3', 0, 0, 0, false, 0, "Normal"},
        {atRarExe, '3', 0, 0, 0, true, 0, "<Dir>"},
        {atTar, 0, 0, 0, 0, false, 0, "Tarred"},
        {atTar, 0, 0, 0, 0, true, 0, "Tarred"},
        {atTarGz, 5, 0, 0, 0, true, 0, "<Dir>"},
        {atTarBz, 5, 0, 0, 0, false, 0, "Unsupported"},
        {atZoo, 2, 0, 0, 0, false, 0, "Greatest"},
        {at7Zip, 3, 0, 0, 0, false, 0, "Reduced2"},
        {atNA, 0, 0, 0, 0, false, 0, "Unsupported"},
        {atUUE, 0, 0, 0, 0, false, 0, "Unsupported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ArcTypeId(c.type)) + " method " + std::to_string(c.method));
        TMethodQuery q;
        q.ArcType = c.type;
        // LZH and RAR methods arrive as characters such as '5' or 'd', and the cast keeps their
        // code values.
        q.Method = static_cast<Word>(c.method);
        q.BitFlag = c.flag;
        q.ExternalAttr = c.ext;
        q.AesMethod = c.aes;
        q.IsDirectory = c.dir;
        q.Signature = c.sig;
        EXPECT_EQ(GetCompressMethodStr(q), c.text);
    }
}

TEST(MethodNames, TableIsComplete) {
    // Every family is reached from some archive type and has rows; the types without a family
    // are exactly the ones whose readers give no method name.
    std::set<TMethodFamily> reached;
    const std::set<TArcType> withoutFamily = {atNA,  atUnsupported, atFileOpenErr, atUnknown,
                                              atB64, atMsGZ,        atUUE};
    for (int i = 0; i < kArcTypeCount; ++i) {
        const TArcType t = static_cast<TArcType>(i);
        SCOPED_TRACE(ArcTypeId(t));
        const TMethodFamily f = MethodFamily(t);
        EXPECT_EQ(f == TMethodFamily::kNone, withoutFamily.count(t) == 1);
        reached.insert(f);
    }
    // Family 0 is kNone, which has no rows of its own, so the check starts at 1.
    for (int f = 1; f < kMethodFamilyCount; ++f) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(reached.count(static_cast<TMethodFamily>(f)));
        bool hasRow = false;
        for (const TMethodName& m : kMethodNames)
            hasRow = hasRow || m.Family == static_cast<TMethodFamily>(f);
        EXPECT_TRUE(hasRow);
    }
    // No key is named twice, and a key named by option bits is named for all four of them.
    for (const TMethodName& a : kMethodNames) {
        SCOPED_TRACE(std::string(a.Text) + " " + std::to_string(a.Key));
        EXPECT_FALSE(a.Text.empty());
        int same = 0, anyRows = 0, optionRows = 0;
        for (const TMethodName& b : kMethodNames) {
            if (b.Family != a.Family || b.Key != a.Key) continue;
            same += b.Variant == a.Variant;
            // A signature row counts like a catch-all row: either one answers for the key whatever
            // the option bits say.
            anyRows += b.Variant == TMethodVariant::kAny || b.Variant == TMethodVariant::kSignature;
            optionRows +=
                b.Variant >= TMethodVariant::kNormal && b.Variant <= TMethodVariant::kSuperFast;
        }
        EXPECT_EQ(same, 1);
        // The option range check counts kNormal through kSuperFast as four values, so those four
        // variants must stay next to each other in the enum.
        EXPECT_TRUE((anyRows == 1 && optionRows == 0) || (anyRows == 0 && optionRows == 4));
    }
}

} // namespace
} // namespace orvex
