/*
 * Names a snapshot after the moment it shows. It takes the recording's start time from the record
 * name and adds how far the picture's frame time is past the first frame, to the millisecond. If
 * the name has no usable start, a fixed name is used instead.
 */
#include "playback/snapshot_name.h"

#include <chrono>
#include <cstdio>

#include "playback/playback_rules.h"

namespace {

bool Plausible(const CalendarTime& t) {
    // Fields the scan left at 0 fail here, so a name without times gets the fixed name. The day is
    // checked only against 31, not against the month.
    return t.year > 0 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
           t.hour >= 0 && t.minute >= 0 && t.second >= 0;
}

}  // namespace

std::string SnapshotBaseName(std::string_view recordName, uint32_t firstFrameMs,
                             uint32_t pictureMs) {
    using namespace std::chrono;
    const CalendarTime start = ReadRecordTimes(recordName).start;
    if (!Plausible(start)) return "Mirovan snapshot";
    // The frame times are 32-bit milliseconds; their difference is taken modulo 2^32.
    const uint32_t sinceFirst = firstFrameMs == 0 ? 0 : pictureMs - firstFrameMs;
    // Calendar arithmetic without time zones: the name's fields are the device's local time.
    const sys_days day = year{start.year} / month{static_cast<unsigned>(start.month)} /
                         std::chrono::day{static_cast<unsigned>(start.day)};
    // Example: a start of 10:59:59 plus 1500 ms gives 11:00:00.500.
    const sys_time<milliseconds> when = day + hours{start.hour} + minutes{start.minute} +
                                        seconds{start.second} + milliseconds{sinceFirst};
    // Flooring to whole days lets an offset past midnight move the date forward.
    const sys_days whenDay = floor<days>(when);
    const year_month_day date{whenDay};
    const hh_mm_ss clock{when - whenDay};
    char text[64];
    // Because the time has millisecond precision, the sub-second part is in milliseconds and fits
    // the three digits.
    std::snprintf(text, sizeof text, "Mirovan %04d-%02u-%02u %02d-%02d-%02d.%03d",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()),
                  static_cast<int>(clock.subseconds().count()));
    return text;
}
