/*
 * Converts between local calendar fields and seconds through the C library's mktime and localtime,
 * limited to the years 1970 to 3000. LocalCalendarSeconds rejects fields outside their plain
 * ranges, then hands them to NormalisedLocalCalendarSeconds, which lets mktime carry overflowing
 * fields and checks the resulting year. Offset keeps the year and month shifts from overflowing
 * int.
 */
#include "link/calendar.h"

#include <cstdint>
#include <limits>

namespace {

constexpr int kFirstYear = 1970;
constexpr int kLastYear = 3000;

// value + offset as the C library's int, or nothing when it does not fit.
std::optional<int> Offset(int32_t value, int offset) {
    // Summing in 64 bits means a year near the int32 minimum, minus 1900, gives an out-of-range
    // result instead of overflowing.
    const int64_t sum = int64_t{value} + offset;
    if (sum < std::numeric_limits<int>::min() || sum > std::numeric_limits<int>::max()) return {};
    return static_cast<int>(sum);
}

}  // namespace

std::optional<std::time_t> NormalisedLocalCalendarSeconds(const CalendarTime& f) {
    const std::optional<int> yearsSince1900 = Offset(f.year, -1900);
    const std::optional<int> monthsSinceJanuary = Offset(f.month, -1);
    if (!yearsSince1900 || !monthsSinceJanuary) return std::nullopt;
    std::tm fields{};
    fields.tm_year = *yearsSince1900;
    fields.tm_mon = *monthsSinceJanuary;
    fields.tm_mday = f.day;
    fields.tm_hour = f.hour;
    fields.tm_min = f.minute;
    fields.tm_sec = f.second;
    // Lets mktime decide whether daylight saving applies.
    fields.tm_isdst = -1;
    const std::time_t t = std::mktime(&fields);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    // mktime has carried the fields into their ranges; the year is now the one the time falls in.
    const int64_t year = int64_t{fields.tm_year} + 1900;
    // A year of 3000 with month 13 carries into 3001 and is rejected here.
    if (year < kFirstYear || year > kLastYear) return std::nullopt;
    return t;
}

std::optional<std::time_t> LocalCalendarSeconds(const CalendarTime& f) {
    // Day 31 passes for every month, so February 31 carries into March; second 60 admits a leap
    // second.
    const bool inRange = f.year >= kFirstYear && f.year <= kLastYear && f.month >= 1 &&
                         f.month <= 12 && f.day >= 1 && f.day <= 31 && f.hour >= 0 &&
                         f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 &&
                         f.second <= 60;
    if (!inRange) return std::nullopt;
    return NormalisedLocalCalendarSeconds(f);
}

CalendarTime LocalCalendarFields(std::time_t t) {
    std::tm fields{};
#if defined(_WIN32)
    if (localtime_s(&fields, &t) != 0) return CalendarTime::NoLocalTime();
#else
    if (localtime_r(&t, &fields) == nullptr) return CalendarTime::NoLocalTime();
#endif
    return CalendarTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                        fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}
