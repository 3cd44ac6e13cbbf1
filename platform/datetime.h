// Dates and times as the engine keeps them, and the conversions between the forms archives
// store (DOS date-time words, Unix seconds) and the date-time value (days since 1899-12-30 in
// local time, the fraction being the time of day).
//
// A date-time value before 1899-12-30 counts its days down from 0 while its fraction still
// counts the time of day up: -1.25 is 1899-12-29 06:00. Values are local time throughout;
// Unix seconds are converted with the time-zone rules that were in force at that moment.
#pragma once

#include <cstdint>
#include <string>

namespace orvex::platform {

// The smallest DOS date-time an archive date is shown with: 1980-01-01 00:01.
inline constexpr std::uint32_t kMinDosDateTime = 0x00210020;
// The largest DOS date-time: 2107-12-31 23:59:58.
inline constexpr std::uint32_t kMaxDosDateTime = 0xFF9FBF7D;
// What a DOS date-time that cannot be converted turns into: the same moment as the floor.
inline constexpr double kDosDateTimeFailure = 29221.0 + 1.0 / 1440.0;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Builds a date-time value; false when a field is out of range (year 1..9999, a real day of
// that month, hour 0..23, minute and second 0..59, millisecond 0..999).
bool TryEncodeDateTime(const DateTimeParts& parts, double& value);
// Splits a date-time value (rounded to the millisecond).
DateTimeParts DecodeDateTime(double value);

// DOS date-time word: date in the high 16 bits (years since 1980 << 9 | month << 5 | day),
// time in the low 16 bits (hour << 11 | minute << 5 | seconds / 2), local time.
// Values below kMinDosDateTime are raised to it; an impossible date or time gives
// kDosDateTimeFailure.
double DosDateTimeToDateTime(std::uint32_t dos);
// Seconds are rounded down to even; dates before 1980 give kMinDosDateTime, dates after 2107
// give kMaxDosDateTime.
std::uint32_t DateTimeToDosDateTime(double value);

// Unix seconds <-> date-time value in local time. Times before 1970 stay before 1970.
double UnixToDateTime(std::int64_t unixSeconds);
std::int64_t DateTimeToUnix(double value);
std::uint32_t UnixToDosDateTime(std::int64_t unixSeconds);
// The Unix time of a DOS date-time (with the floor applied), e.g. to restore a file's date.
std::int64_t DosDateTimeToUnix(std::uint32_t dos);

double NowDateTime();
std::uint32_t NowDosDateTime();

// The modification time of a file as a DOS date-time; kMinDosDateTime when it has none.
std::uint32_t FileDosDateTime(const std::string& path);

// A millisecond counter for measuring elapsed time; wraps around after about 49 days, so
// differences are taken in unsigned 32-bit arithmetic.
std::uint32_t TickCount();

} // namespace orvex::platform
