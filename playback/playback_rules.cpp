/*
 * Small stateless helpers for playback. They read a recording's time range from its name, format
 * the length and elapsed texts, and pick which frames are drawn at a speed level. They also decide
 * which second the progress clock shows next and join two picker values into a query end. Calendar
 * conversion comes from link/calendar.h.
 */
#include "playback/playback_rules.h"

#include "link/calendar.h"

#include <cstdio>
#include <string>

namespace {

std::string Format(const char* format, int a, int b, int c) {
    char text[64];
    // snprintf truncates at 64 bytes; the formats here stay well below that.
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

}  // namespace

RecordTimes ReadRecordTimes(std::string_view fileName) {
    const std::string name(fileName);  // the scan needs a terminated string
    int f[12] = {};
    // The scan stops at the first field that does not match and its count is not checked. Unread
    // fields keep the 0 they were given above.
    std::sscanf(name.c_str(), "%d-%d-%d %d:%d:%d - %d-%d-%d %d:%d:%d", &f[0], &f[1], &f[2], &f[3],
                &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11]);
    return RecordTimes{CalendarTime{f[0], f[1], f[2], f[3], f[4], f[5]},
                       CalendarTime{f[6], f[7], f[8], f[9], f[10], f[11]}};
}

int32_t RecordLengthSeconds(std::string_view fileName) {
    const RecordTimes times = ReadRecordTimes(fileName);
    // Fields past their range carry over as in the C library's conversion; a time that does not
    // convert counts as -1.
    const int64_t start = NormalisedLocalCalendarSeconds(times.start).value_or(-1);
    const int64_t end = NormalisedLocalCalendarSeconds(times.end).value_or(-1);
    // The difference is kept only as its low 32 bits, read as signed. An unconvertible start (-1)
    // with a valid end gives end+1.
    return static_cast<int32_t>(static_cast<uint32_t>(end - start));  // kept as 32 bits
}

std::string TotalTimeText(int32_t lengthSeconds) {
    // Example: 3725 seconds gives "/  01:02:05".
    return Format("/  %02d:%02d:%02d", lengthSeconds / 3600, (lengthSeconds % 3600) / 60,
                  lengthSeconds % 60);
}

std::string ElapsedTimeText(uint32_t seconds) {
    const uint32_t hours = seconds / 3600;
    // Minutes come from what remains after the whole hours. The seconds come straight from the
    // remainder modulo 60.
    const uint32_t minutes = (seconds - 3600 * hours) / 60;
    return Format("%02d:%02d:%02d", static_cast<int>(hours), static_cast<int>(minutes),
                  static_cast<int>(seconds % 60));
}

std::string SpeedText(int32_t speedLevel) {
    static const char* const kTexts[] = {"⅛×", "¼×", "½×", "", "2×", "4×", "8×"};
    // Levels outside -3..3 return before indexing, so only the seven table entries are ever read.
    if (speedLevel < -3 || speedLevel > 3) return "";
    return kTexts[speedLevel + 3];
}

bool DrawAtSpeed(int32_t speedLevel, int32_t frameCount) {
    switch (speedLevel) {
        case 1:
            // Level 1 draws frames 0, 2, 4 and so on after each key frame.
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
    // A zero time means no frame time has arrived yet.
    if (startTime == 0 || curTime == 0) return std::nullopt;
    // Unsigned: a timestamp that goes backwards gives a huge value past any length.
    const uint32_t elapsed = (curTime - startTime) / 1000;
    // Example: start 5000 ms and current 12500 ms give 7. It is shown only if it differs from the
    // last shown second and does not exceed the length.
    if (elapsed == lastShown || elapsed > static_cast<uint32_t>(totalSeconds)) return std::nullopt;
    return elapsed;
}

CalendarTime QueryRangeEnd(std::time_t datePicker, std::time_t timePicker) {
    const CalendarTime date = LocalCalendarFields(datePicker);
    const CalendarTime time = LocalCalendarFields(timePicker);
    // The date comes from one picker and the clock from the other.
    return CalendarTime{date.year, date.month, date.day, time.hour, time.minute, time.second};
}
