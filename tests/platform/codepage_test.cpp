#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace orvex::platform {
namespace {

TEST(CodePage, DecodeTable) {
    struct Case {
        const char* page;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"CP437", "\xE9", "\xCE\x98"},      // Θ
        {"CP437", "\x82", "\xC3\xA9"},      // é
        {"CP1252", "\xE9", "\xC3\xA9"},     // é
        {"CP1252", "\x80", "\xE2\x82\xAC"}, // €
        {"CP1252", "a\x81z", "a\xC2\x81z"}, // undefined in CP1252: kept as U+0081
        {"CP1252", "\x8D\x90", "\xC2\x8D\xC2\x90"},
        {"CP1252", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + testing::PrintToString(c.bytes));
        CodePage cp(c.page);
        std::string out;
        ASSERT_TRUE(cp.ToUtf8(c.bytes, out));
        EXPECT_EQ(out, c.utf8);
    }
}

TEST(CodePage, EncodeTable) {
    struct Case {
        const char* page;
        std::string utf8;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"CP437", "\xC3\xA9", true, "\x82"},
        {"CP437", "\xE2\x82\xAC", false, ""}, // no euro sign in CP437
        {"CP1252", "\xE2\x82\xAC", true, "\x80"},
        {"CP1252", "\xE6\x97\xA5", false, ""},
        {"CP1252", "\xC3", false, ""}, // not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + testing::PrintToString(c.utf8));
        CodePage cp(c.page);
        std::string out = "junk";
        EXPECT_EQ(cp.FromUtf8(c.utf8, out), c.ok);
        EXPECT_EQ(out, c.bytes);
    }
}

TEST(CodePage, ConverterIsReusableAfterAFailure) {
    CodePage cp("CP437");
    std::string out;
    EXPECT_FALSE(cp.FromUtf8("\xE2\x82\xAC", out));
    ASSERT_TRUE(cp.FromUtf8("\xC3\xA9x", out));
    EXPECT_EQ(out, "\x82x");
}

TEST(CodePage, UnknownName) {
    CodePage cp("NO-SUCH-CODEPAGE");
    std::string out;
    EXPECT_FALSE(cp.Available());
    EXPECT_FALSE(cp.ToUtf8("a", out));
    EXPECT_FALSE(cp.FromUtf8("a", out));
}

} // namespace
} // namespace orvex::platform
