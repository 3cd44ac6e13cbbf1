#include "app/size_text.h"

#include <gtest/gtest.h>

namespace orvex::app {
namespace {

TEST(SizeText, UnitsAndSeparators) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        Int64 bytes;
        const char* english;
        const char* german;
    } cases[] = {
        {0, "", ""},
        {1, "1", "1"},
        {1024, "1,024", "1.024"}, // up to 1024 bytes: no unit
        {1025, "1 KiB", "1 KiB"}, // the decimal is left out when it is 0
        {1536, "1.5 KiB", "1,5 KiB"},
        {1048575, "1,024 KiB", "1.024 KiB"},
        {1048576, "1 MiB", "1 MiB"},
        {5 * 1048576 + 943718, "5.9 MiB", "5,9 MiB"},
        {1073741824, "1 GiB", "1 GiB"},
        {2199023255552LL, "2,048 GiB", "2.048 GiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(SizeText(c.bytes, english), QString::fromUtf8(c.english));
        EXPECT_EQ(SizeText(c.bytes, german), QString::fromUtf8(c.german));
    }
}

TEST(SizeText, EngineDatesBecomeLocalDateTimes) {
    struct Case {
        TDateTime days;
        QDateTime expected;
    } cases[] = {
        {0.0, QDateTime(QDate(1899, 12, 30), QTime(0, 0))},
        {2.75, QDateTime(QDate(1900, 1, 1), QTime(18, 0))},
        {45000.5, QDateTime(QDate(2023, 3, 15), QTime(12, 0))},
        {-1.25, QDateTime(QDate(1899, 12, 29), QTime(6, 0))}, // fraction runs from midnight
        {29221.0 + 1.0 / 86400.0, QDateTime(QDate(1980, 1, 1), QTime(0, 0, 1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        EXPECT_EQ(DateTimeFromDays(c.days), c.expected);
    }
    const QString text = DateTimeText(45000.5, QLocale(QLocale::English, QLocale::UnitedKingdom));
    EXPECT_EQ(text, QStringLiteral("15/03/2023 12:00:00"));
}

} // namespace
} // namespace orvex::app
