#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <utime.h>

#include "support/scratch_dir.h"

namespace orvex::platform {
namespace {

std::string Show(const DateTimeParts& p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                  p.hour, p.minute, p.second, p.millisecond);
    return buf;
}

std::uint32_t Dos(int y, int mo, int d, int h, int mi, int s) {
    return static_cast<std::uint32_t>(((y - 1980) << 9 | mo << 5 | d) << 16 |
                                      (h << 11 | mi << 5 | s / 2));
}

// Runs the block with the process time zone set to zone.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(DateTimeValue, EncodeDecodeTable) {
    struct Case {
        DateTimeParts parts;
        double value;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25}, // before day 0 the fraction still counts forward
        {{1980, 1, 1, 0, 0, 0, 0}, 29221.0},
        {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
        {{2024, 2, 29, 18, 0, 0, 0}, 45351.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.parts));
        double v = 0;
        ASSERT_TRUE(TryEncodeDateTime(c.parts, v));
        EXPECT_DOUBLE_EQ(v, c.value);
        EXPECT_EQ(Show(DecodeDateTime(c.value)), Show(c.parts));
    }
}

TEST(DateTimeValue, RejectsImpossibleFields) {
    const DateTimeParts bad[] = {
        {2023, 2, 29, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0}, {2024, 4, 31, 0, 0, 0, 0},
        {2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0},
        {0, 1, 1, 0, 0, 0, 0},
    };
    for (const DateTimeParts& p : bad) {
        SCOPED_TRACE(Show(p));
        double v;
        EXPECT_FALSE(TryEncodeDateTime(p, v));
    }
}

TEST(DateTimeValue, RoundingToMidnightMovesToTheNextDay) {
    EXPECT_EQ(Show(DecodeDateTime(36526.0 - 1e-10)), "2000-01-01 00:00:00.000");
}

TEST(DosDateTime, ToDateTimeTable) {
    struct Case {
        const char* what;
        std::uint32_t dos;
        const char* shown;
    } cases[] = {
        {"zero is raised to the floor", 0, "1980-01-01 00:01:00.000"},
        {"just below the floor", 0x00210000, "1980-01-01 00:01:00.000"},
        {"the floor", 0x00210020, "1980-01-01 00:01:00.000"},
        {"a leap day", Dos(2024, 2, 29, 13, 45, 58), "2024-02-29 13:45:58.000"},
        {"the largest value", kMaxDosDateTime, "2107-12-31 23:59:58.000"},
        {"day 30 of February fails", Dos(2023, 2, 30, 0, 0, 0), "1980-01-01 00:01:00.000"},
        {"month 13 fails", Dos(2023, 13, 1, 0, 0, 0), "1980-01-01 00:01:00.000"},
        {"hour 24 fails", Dos(2023, 1, 1, 24, 0, 0), "1980-01-01 00:01:00.000"},
        {"second 60 fails", Dos(2023, 1, 1, 0, 0, 60), "1980-01-01 00:01:00.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Show(DecodeDateTime(DosDateTimeToDateTime(c.dos))), c.shown);
    }
    EXPECT_DOUBLE_EQ(DosDateTimeToDateTime(Dos(2023, 2, 30, 0, 0, 0)), kDosDateTimeFailure);
    EXPECT_NEAR(kDosDateTimeFailure, 29221.000694, 1e-6);
}

TEST(DosDateTime, FromDateTimeTable) {
    struct Case {
        DateTimeParts parts;
        std::uint32_t dos;
    } cases[] = {
        {{2024, 2, 29, 13, 45, 59, 900}, Dos(2024, 2, 29, 13, 45, 58)}, // odd seconds round down
        {{1980, 1, 1, 0, 0, 0, 0}, Dos(1980, 1, 1, 0, 0, 0)},
        {{1979, 12, 31, 23, 59, 59, 0}, kMinDosDateTime},
        {{2108, 1, 1, 0, 0, 0, 0}, kMaxDosDateTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.parts));
        double v;
        ASSERT_TRUE(TryEncodeDateTime(c.parts, v));
        EXPECT_EQ(DateTimeToDosDateTime(v), c.dos);
    }
}

TEST(UnixTime, ConvertsWithTheZoneRulesOfThatDate) {
    struct Case {
        const char* zone;
        std::int64_t unix;
        const char* local;
    } cases[] = {
        {"UTC", 0, "1970-01-01 00:00:00.000"},
        {"Europe/Berlin", 0, "1970-01-01 01:00:00.000"},
        // Germany kept no summer time in 1975: one hour, although the zone has two in summer now
        {"Europe/Berlin", 173000000, "1975-06-26 08:33:20.000"},
        {"Europe/Berlin", 1719835200, "2024-07-01 14:00:00.000"}, // 12:00 UTC, summer time
        {"Europe/Berlin", 1704110400, "2024-01-01 13:00:00.000"},
        {"Europe/Berlin", -100000000, "1966-10-31 15:13:20.000"}, // before 1970 stays there
        {"America/New_York", -1, "1969-12-31 18:59:59.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.unix));
        if (std::string(c.zone) != "UTC" &&
            !std::ifstream(std::string("/usr/share/zoneinfo/") + c.zone))
            GTEST_SKIP() << "time zone data for " << c.zone << " is not installed";
        ZoneGuard zone(c.zone);
        const double v = UnixToDateTime(c.unix);
        EXPECT_EQ(Show(DecodeDateTime(v)), c.local);
        EXPECT_EQ(DateTimeToUnix(v), c.unix);
    }
}

TEST(UnixTime, ToDosDateTime) {
    ZoneGuard zone("UTC");
    EXPECT_EQ(UnixToDosDateTime(1719835201), Dos(2024, 7, 1, 12, 0, 0));
    EXPECT_EQ(UnixToDosDateTime(0), kMinDosDateTime); // 1970 has no DOS form
    EXPECT_EQ(DosDateTimeToUnix(Dos(2024, 7, 1, 12, 0, 0)), 1719835200);
    EXPECT_EQ(DosDateTimeToUnix(0), 315532860); // the floor, 1980-01-01 00:01
}

TEST(FileDate, OfAFileAndOfNone) {
    ZoneGuard zone("UTC");
    test::ScratchDir dir;
    const std::string f = dir.Write("a.bin", "x");
    struct utimbuf t = {1719835200, 1719835200};
    ASSERT_EQ(::utime(f.c_str(), &t), 0);
    EXPECT_EQ(FileDosDateTime(f), Dos(2024, 7, 1, 12, 0, 0));
    EXPECT_EQ(FileDosDateTime(dir / "missing"), kMinDosDateTime);
}

} // namespace
} // namespace orvex::platform
