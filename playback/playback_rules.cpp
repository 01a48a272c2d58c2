#include "playback/playback_rules.h"

#include <cstdio>
#include <string>

namespace {

// Local calendar time as a signed count of seconds, or -1 for a time the calendar type does not
// cover (years 1970 to 3000) or that does not convert.
int64_t LocalCalendarSeconds(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1970 || year > 3000) return -1;
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;  // daylight saving as the library determines it
    const std::time_t t = std::mktime(&fields);
    return t == static_cast<std::time_t>(-1) ? -1 : static_cast<int64_t>(t);
}

std::string Format(const char* format, int a, int b, int c) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

}  // namespace

int32_t RecordLengthSeconds(std::string_view fileName) {
    const std::string name(fileName);  // the scan needs a terminated string
    int f[12] = {};
    std::sscanf(name.c_str(), "%d-%d-%d %d:%d:%d - %d-%d-%d %d:%d:%d", &f[0], &f[1], &f[2], &f[3],
                &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11]);
    const int64_t start = LocalCalendarSeconds(f[0], f[1], f[2], f[3], f[4], f[5]);
    const int64_t end = LocalCalendarSeconds(f[6], f[7], f[8], f[9], f[10], f[11]);
    return static_cast<int32_t>(static_cast<uint32_t>(end - start));  // kept as 32 bits
}

std::string TotalTimeText(int32_t lengthSeconds) {
    return Format("/  %02d:%02d:%02d", lengthSeconds / 3600, (lengthSeconds % 3600) / 60,
                  lengthSeconds % 60);
}

std::string ElapsedTimeText(uint32_t seconds) {
    const uint32_t hours = seconds / 3600;
    const uint32_t minutes = (seconds - 3600 * hours) / 60;
    return Format("%02d:%02d:%02d", static_cast<int>(hours), static_cast<int>(minutes),
                  static_cast<int>(seconds % 60));
}

bool DrawAtSpeed(int32_t speedLevel, int32_t frameCount) {
    switch (speedLevel) {
        case 1:
            return frameCount % 2 == 0;
        case 2:
            return frameCount % 4 == 0;
        case 3:
            return frameCount == 0;
        default:
            return true;
    }
}

std::optional<uint32_t> ElapsedToShow(uint32_t startTime, uint32_t curTime, int32_t totalSeconds,
                                      uint32_t lastShown) {
    if (startTime == 0 || curTime == 0) return std::nullopt;
    // Unsigned: a timestamp that goes backwards gives a huge value past any length.
    const uint32_t elapsed = (curTime - startTime) / 1000;
    if (elapsed == lastShown || elapsed > static_cast<uint32_t>(totalSeconds)) return std::nullopt;
    return elapsed;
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

CalendarTime QueryRangeEnd(std::time_t datePicker, std::time_t timePicker) {
    const CalendarTime date = LocalCalendarFields(datePicker);
    const CalendarTime time = LocalCalendarFields(timePicker);
    return CalendarTime{date.year, date.month, date.day, time.hour, time.minute, time.second};
}
