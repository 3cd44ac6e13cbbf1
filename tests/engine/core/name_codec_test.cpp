/*
 * Checks how archive entry names move between stored bytes and UTF-8 text. DecodeEntryName chooses
 * a code page from the entry's origin (host byte, UTF-8 flag) and from TNameCodePages (OEM and
 * ANSI pages, UnicodeFilenames, ForceOemEncoding), and turns slashes into backslashes.
 * EncodeEntryName goes the other way and reports which form it used, and the two round-trip. Pages
 * sets CP437 as OEM and CP1252 as ANSI, so the one byte 0xE9 decodes to a different letter under
 * each page and shows which page was chosen.
 */
#include "engine/core/name_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace orvex {
namespace {

// "é" in CP1252 is 0xE9; the same byte in CP437 is "Θ" (U+0398).
const std::string kE9 = "\xE9";
const std::string kEAcuteUtf8 = "\xC3\xA9";
const std::string kThetaUtf8 = "\xCE\x98";

// Owns the two code pages. Get hands out pointers to them, so a Pages must outlive every
// TNameCodePages it returns.
struct Pages {
    platform::CodePage oem{"CP437"};
    platform::CodePage ansi{"CP1252"};
    TNameCodePages Get(TUnicodeFilenames uf = ufNone, bool force = false) {
        TNameCodePages p;
        p.Oem = &oem;
        p.Ansi = &ansi;
        p.UnicodeFilenames = uf;
        p.ForceOemEncoding = force;
        return p;
    }
};

// An origin with a host byte, as a zip entry has. A default TNameOrigin has none and stands for
// other formats in the tables.
TNameOrigin Zip(Byte host, bool utf8Flag = false) {
    TNameOrigin o;
    o.HasHostByte = true;
    o.Host = host;
    o.Utf8Flag = utf8Flag;
    return o;
}

TEST(NameDecoding, Table) {
    Pages pages;
    struct Case {
        const char* what;
        std::string raw;
        TNameOrigin origin;
        TUnicodeFilenames uf;
        bool force;
        std::string expected;
    } cases[] = {
        {"Unix host: ANSI", kE9 + "t" + kE9, Zip(3), ufNone, false,
         kEAcuteUtf8 + "t" + kEAcuteUtf8},
        {"FAT host: OEM", kE9 + "t" + kE9, Zip(0), ufNone, false, kThetaUtf8 + "t" + kThetaUtf8},
        {"valid UTF-8 on FAT host", kEAcuteUtf8, Zip(0), ufNone, false, kEAcuteUtf8},
        {"valid UTF-8 on Unix host", kEAcuteUtf8, Zip(3), ufNone, false, kEAcuteUtf8},
        {"UTF-8 flag with bytes that are not UTF-8 falls back to the host's code page", kE9,
         Zip(0, true), ufNone, false, kThetaUtf8},
        {"non-FAT host overrides ForceOemEncoding", kE9, Zip(11), ufOEM, true, kEAcuteUtf8},
        {"FAT host ignores UnicodeFilenames", kE9, Zip(0), ufUTF8, false, kThetaUtf8},
        {"other formats, ufNone: ANSI", kE9, TNameOrigin{}, ufNone, false, kEAcuteUtf8},
        {"other formats, ufUTF8 with non-UTF-8 bytes: ANSI", kE9, TNameOrigin{}, ufUTF8, false,
         kEAcuteUtf8},
        {"other formats, ufOEM: OEM", kE9, TNameOrigin{}, ufOEM, false, kThetaUtf8},
        {"other formats, ForceOemEncoding: OEM", kE9, TNameOrigin{}, ufNone, true, kThetaUtf8},
        {"other formats, UTF-8 wins over ufOEM", kEAcuteUtf8, TNameOrigin{}, ufOEM, false,
         kEAcuteUtf8},
        {"separators become backslashes", "dir/sub/" + kE9, Zip(3), ufNone, false,
         "dir\\sub\\" + kEAcuteUtf8},
        {"a byte CP1252 leaves undefined keeps its number", "\x81", Zip(3), ufNone, false,
         "\xC2\x81"},
        {"empty", "", Zip(3), ufNone, false, ""},
    };
    // Host 0 is the FAT case and reads with the OEM page. Non-zero hosts read with ANSI, and the
    // host-11 row shows that this beats ufOEM and ForceOemEncoding. Without a host byte the
    // settings choose the page. Bytes that already are valid UTF-8 stay UTF-8 in every row that
    // has them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecodeEntryName(c.raw, c.origin, pages.Get(c.uf, c.force)), c.expected);
    }
}

TEST(NameDecoding, CodePagesCanBeReplaced) {
    platform::CodePage cyrillic("CP1251");
    platform::CodePage oem("CP437");
    TNameCodePages p;
    p.Ansi = &cyrillic;
    p.Oem = &oem;
    // With CP1251 as ANSI the same byte becomes й, so the page is used as it is passed in.
    EXPECT_EQ(DecodeEntryName(kE9, Zip(3), p), "\xD0\xB9"); // "й"
}

TEST(NameDecoding, UnknownCodePageFallsBackToUtf8WithReplacement) {
    platform::CodePage bad("NO-SUCH-CODEPAGE");
    EXPECT_FALSE(bad.Available());
    TNameCodePages p;
    p.Ansi = &bad;
    p.Oem = &bad;
    // An unavailable page decodes as UTF-8: ASCII "a" passes, and the stray 0xE9 becomes U+FFFD.
    EXPECT_EQ(DecodeEntryName("a" + kE9, Zip(3), p), "a\xEF\xBF\xBD");
}

TEST(NameEncoding, Table) {
    Pages pages;
    struct Case {
        const char* what;
        std::string name;
        TUnicodeFilenames uf;
        std::string bytes;
        bool utf8, oem;
    } cases[] = {
        {"ASCII", "docs\\a.txt", ufNone, "docs/a.txt", false, false},
        {"non-ASCII as UTF-8", "docs\\" + kEAcuteUtf8, ufNone, "docs/" + kEAcuteUtf8, true, false},
        {"ufUTF8", kEAcuteUtf8, ufUTF8, kEAcuteUtf8, true, false},
        {"OEM asked and possible", "d\\" + kEAcuteUtf8, ufOEM, "d/\x82", false, true},
        {"OEM asked, euro sign has no CP437 form", "\xE2\x82\xAC", ufOEM, "\xE2\x82\xAC", true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Bytes carry forward slashes. Utf8 is set when non-ASCII text is written as UTF-8, and
        // Oem when the OEM page is used. é becomes 0x82 in CP437, while the euro sign, which CP437
        // lacks, falls back to UTF-8 with Utf8 set.
        const TEncodedName e = EncodeEntryName(c.name, pages.Get(c.uf));
        EXPECT_EQ(e.Bytes, c.bytes);
        EXPECT_EQ(e.Utf8, c.utf8);
        EXPECT_EQ(e.Oem, c.oem);
    }
}

TEST(NameEncoding, RoundTripsThroughDecoding) {
    Pages pages;
    const std::string names[] = {"a\\b.txt", "d\\" + kEAcuteUtf8 + "t" + kEAcuteUtf8,
                                 "\xE2\x82\xAC\\x", "\xE6\x97\xA5\xE6\x9C\xAC.txt"};
    // Both settings must round-trip every name, including names that CP437 cannot hold.
    for (TUnicodeFilenames uf : {ufNone, ufOEM}) {
        for (const std::string& n : names) {
            SCOPED_TRACE(n);
            const TEncodedName e = EncodeEntryName(n, pages.Get(uf));
            // A writer stores OEM names with host 0, everything else with host 3 and the
            // UTF-8 flag when needed.
            EXPECT_EQ(DecodeEntryName(e.Bytes, Zip(e.Oem ? 0 : 3, e.Utf8), pages.Get()), n);
        }
    }
}

TEST(Utf8Validity, Table) {
    struct Case {
        std::string bytes;
        bool valid, multi;
    } cases[] = {
        {"", true, false},
        {"abc", true, false},
        {"\xC3\xA9", true, true},
        {"\xF0\x9F\x98\x80", true, true},   // U+1F600
        {"\xC3", false, false},             // truncated
        {"\xC0\xAF", false, false},         // overlong "/"
        {"\xED\xA0\x80", false, false},     // surrogate
        {"\xF4\x90\x80\x80", false, false}, // above U+10FFFF
        {"\x80", false, false},             // stray continuation byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
        // IsMultiByteUtf8 holds only for valid text with a byte of 0x80 or more. The invalid rows
        // give false even though they hold such bytes.
        EXPECT_EQ(IsMultiByteUtf8(c.bytes), c.multi);
    }
}

} // namespace
} // namespace orvex
