#include "link/calendar.h"

std::optional<std::time_t> LocalCalendarSeconds(const CalendarTime& f) {
    const bool inRange = f.year >= 1970 && f.year <= 3000 && f.month >= 1 && f.month <= 12 &&
                         f.day >= 1 && f.day <= 31 && f.hour >= 0 && f.hour <= 23 &&
                         f.minute >= 0 && f.minute <= 59 && f.second >= 0 && f.second <= 60;
    if (!inRange) return std::nullopt;
    std::tm fields{};
    fields.tm_year = f.year - 1900;
    fields.tm_mon = f.month - 1;
    fields.tm_mday = f.day;
    fields.tm_hour = f.hour;
    fields.tm_min = f.minute;
    fields.tm_sec = f.second;
    fields.tm_isdst = -1;
    const std::time_t t = std::mktime(&fields);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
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
