/*
 * Converts between calendar parts, date-time values, DOS date-time words and Unix seconds. A
 * date-time value is built from a day number and a time-of-day fraction by Compose and split back
 * by DecodeDateTime, with day numbers counted from 1970 and shifted by kEpochOffset. The DOS
 * conversions pass through these parts, and the Unix ones through the C library's local-time
 * rules.
 */
#include "platform/datetime.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/file.h"

namespace orvex::platform {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // Years are counted from March so the leap day falls last; eras are 400-year blocks of 146097
    // days, and the final offset makes 1970-01-01 day 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

constexpr void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
    // Undoes DaysFromCivil: day 0 gives 1970-01-01.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Day 0 of the date-time value is 1899-12-30.
constexpr std::int64_t kEpochOffset = DaysFromCivil(1899, 12, 30); // -25569
static_assert(kEpochOffset == -25569);

constexpr bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int DaysInMonth(int y, int m) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Day number and milliseconds into that day -> date-time value.
double Compose(std::int64_t days, std::int64_t msOfDay) {
    const double frac = static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay);
    // Below day 0 the fraction is subtracted so that it still counts the time of day up: days -1
    // with 6 hours gives -1.25.
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

DateTimeParts FromTm(const std::tm& t) {
    DateTimeParts p;
    p.year = t.tm_year + 1900;
    p.month = t.tm_mon + 1;
    p.day = t.tm_mday;
    p.hour = t.tm_hour;
    p.minute = t.tm_min;
    p.second = t.tm_sec > 59 ? 59 : t.tm_sec; // a leap second is shown as :59
    return p;
}

std::uint32_t PackDos(const DateTimeParts& p) {
    // Years the 7-bit year field cannot hold are clamped to the floor or the ceiling.
    if (p.year < 1980) return kMinDosDateTime;
    if (p.year > 2107) return kMaxDosDateTime;
    // For instance 2024-03-15 10:30:45 packs to date 22639 and time 21462; the 45 seconds are
    // stored as 22, that is 44.
    const std::uint32_t date =
        static_cast<std::uint32_t>(((p.year - 1980) << 9) | (p.month << 5) | p.day);
    const std::uint32_t time =
        static_cast<std::uint32_t>((p.hour << 11) | (p.minute << 5) | (p.second / 2));
    return date << 16 | time;
}

} // namespace

bool TryEncodeDateTime(const DateTimeParts& p, double& value) {
    if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12) return false;
    if (p.day < 1 || p.day > DaysInMonth(p.year, p.month)) return false;
    if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 ||
        p.second > 59 || p.millisecond < 0 || p.millisecond > 999)
        return false;
    const std::int64_t days = DaysFromCivil(p.year, p.month, p.day) - kEpochOffset;
    const std::int64_t ms =
        ((static_cast<std::int64_t>(p.hour) * 60 + p.minute) * 60 + p.second) * 1000 +
        p.millisecond;
    value = Compose(days, ms);
    return true;
}

DateTimeParts DecodeDateTime(double value) {
    // NaN and infinities decode as day 0, 1899-12-30 00:00.
    if (!std::isfinite(value)) value = 0;
    double whole = std::trunc(value);
    std::int64_t days = static_cast<std::int64_t>(whole);
    // The fraction's magnitude is the time of day on either side of 0: -1.25 gives days -1 and
    // 21600000 ms, 06:00.
    std::int64_t ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMsPerDay));
    if (ms >= kMsPerDay) { // rounded up to midnight: the next day, whatever the sign
        ++days;
        ms = 0;
    }
    DateTimeParts p;
    CivilFromDays(days + kEpochOffset, p.year, p.month, p.day);
    p.millisecond = static_cast<int>(ms % 1000);
    ms /= 1000;
    p.second = static_cast<int>(ms % 60);
    ms /= 60;
    p.minute = static_cast<int>(ms % 60);
    p.hour = static_cast<int>(ms / 60);
    return p;
}

double DosDateTimeToDateTime(std::uint32_t dos) {
    // Words below the floor, including 0, are raised to it before decoding.
    if (dos < kMinDosDateTime) dos = kMinDosDateTime;
    const std::uint32_t date = dos >> 16, time = dos & 0xFFFF;
    DateTimeParts p;
    p.year = 1980 + static_cast<int>(date >> 9);
    p.month = static_cast<int>((date >> 5) & 15);
    p.day = static_cast<int>(date & 31);
    p.hour = static_cast<int>(time >> 11);
    p.minute = static_cast<int>((time >> 5) & 63);
    p.second = static_cast<int>(time & 31) * 2;
    double v;
    // Fields the word can hold but the calendar cannot (month or day 0, hour 24 to 31, minute 60
    // to 63, seconds 60 or 62) make TryEncodeDateTime fail.
    return TryEncodeDateTime(p, v) ? v : kDosDateTimeFailure;
}

std::uint32_t DateTimeToDosDateTime(double value) {
    return PackDos(DecodeDateTime(value));
}

double UnixToDateTime(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    double v = 0;
    // localtime_r applies the zone in force at that moment; a year past 9999 fails
    // TryEncodeDateTime and falls through to the arithmetic.
    if (::localtime_r(&t, &local) != nullptr && TryEncodeDateTime(FromTm(local), v)) return v;
    // Beyond what the C library or the value's calendar can hold: plain arithmetic, no zone.
    const std::int64_t days = (unixSeconds >= 0 ? unixSeconds : unixSeconds - 86399) / 86400;
    // days is floored, so -1 second gives days -1 and secs 86399, that is 1969-12-31 23:59:59 with
    // no zone applied.
    const std::int64_t secs = unixSeconds - days * 86400;
    return Compose(days - kEpochOffset, secs * 1000);
}

std::int64_t DateTimeToUnix(double value) {
    const DateTimeParts p = DecodeDateTime(value);
    std::tm t{};
    t.tm_year = p.year - 1900;
    t.tm_mon = p.month - 1;
    t.tm_mday = p.day;
    t.tm_hour = p.hour;
    t.tm_min = p.minute;
    t.tm_sec = p.second;
    t.tm_isdst = -1; // let the zone rules of that date decide
    // mktime normalises the fields and its result is returned unchanged.
    return static_cast<std::int64_t>(std::mktime(&t));
}

std::uint32_t UnixToDosDateTime(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    // When the C library cannot convert the moment, negative times get the floor and all others
    // the ceiling.
    if (::localtime_r(&t, &local) == nullptr)
        return unixSeconds < 0 ? kMinDosDateTime : kMaxDosDateTime;
    return PackDos(FromTm(local));
}

std::int64_t DosDateTimeToUnix(std::uint32_t dos) {
    return DateTimeToUnix(DosDateTimeToDateTime(dos));
}

double NowDateTime() {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Floors milliseconds to seconds so the remainder is 0..999 even before 1970: -1 ms gives secs
    // -1 and a remainder of 999.
    const std::int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const double v = UnixToDateTime(secs);
    const double frac = static_cast<double>(ms - secs * 1000) / static_cast<double>(kMsPerDay);
    // Applies the same sign rule as Compose.
    return v >= 0 ? v + frac : v - frac;
}

std::uint32_t NowDosDateTime() {
    return UnixToDosDateTime(static_cast<std::int64_t>(std::time(nullptr)));
}

std::uint32_t FileDosDateTime(const std::string& path) {
    std::int64_t secs = 0;
    // A failing FileMTime gives the floor.
    if (!FileMTime(path, secs)) return kMinDosDateTime;
    return UnixToDosDateTime(secs);
}

std::uint32_t TickCount() {
    // steady_clock never goes back; the count is cut to its low 32 bits, which is where the wrap
    // comes from.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace orvex::platform
