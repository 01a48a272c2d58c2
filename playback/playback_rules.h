// The small rules of playback that need no connection or window: a recording's length from its
// file name, the time texts, which frames are drawn at a speed level, what the clock shows, and
// a picker value broken into local calendar fields.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "link/protocol.h"

// The start and end at the beginning of a recording's file name, as "%d-%d-%d %d:%d:%d -
// %d-%d-%d %d:%d:%d" reads them; fields the name does not supply stay 0.
struct RecordTimes {
    CalendarTime start, end;
};
RecordTimes ReadRecordTimes(std::string_view fileName);

// Start and end read from the beginning of a recording's file name ("Y-M-D h:m:s - Y-M-D h:m:s")
// as local time, fields past their range carried over as the C library does (24:00:00 is the next
// day's 00:00:00); the end minus the start, in seconds. Fields the name does not supply count as
// 0, and a time that cannot be converted counts as -1, so a name without times gives 0.
int32_t RecordLengthSeconds(std::string_view fileName);

// "/  HH:MM:SS" for a length (hours not wrapped; negative lengths show negative parts).
std::string TotalTimeText(int32_t lengthSeconds);
// "HH:MM:SS" for elapsed seconds (hours not limited to two digits).
std::string ElapsedTimeText(uint32_t seconds);

// The speed a level stands for, as the video shows it: "2×", "4×", "8×" for levels 1 to 3,
// "½×", "¼×", "⅛×" for -1 to -3, and nothing at normal speed (or a level the device never sends).
std::string SpeedText(int32_t speedLevel);

// Whether frame number `frameCount` since the last key frame (which is 0) is drawn at a speed
// level: 1 every second frame, 2 every fourth, 3 only the key frame, anything else every frame.
bool DrawAtSpeed(int32_t speedLevel, int32_t frameCount);

// The elapsed second the clock shows next, or nothing when it keeps what it shows: no frame
// times yet, the same second as last shown, or a second past the recording's length.
std::optional<uint32_t> ElapsedToShow(uint32_t startTime, uint32_t curTime, int32_t totalSeconds,
                                      uint32_t lastShown);

// A query range end: year, month and day from the date picker's value, hour, minute and second
// from the time picker's; a picker value without local time contributes its "no time" fields.
CalendarTime QueryRangeEnd(std::time_t datePicker, std::time_t timePicker);
