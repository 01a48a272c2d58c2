// The rules of playback that need no connection: lengths from file names, the time texts, the
// thinning table and what the clock shows.
#include <gtest/gtest.h>

#include "link/calendar.h"
#include "playback/playback_rules.h"

namespace {

// Each name's length is the second time minus the first, in seconds, and a name without two times
// gives 0. Example: 10:00:00 to 10:15:30 is 930 s, which is 15 min 30 s, so the text is "/
// 00:15:30". The -90 case shows the fields are split separately with their signs kept: -90 / 60 =
// -1 and -90 % 60 = -30.
TEST(PlaybackRules, RecordLengthAndTotalTimeText) {
    struct Case {
        const char* name;
        int32_t length;
        const char* total;
    } cases[] = {
        {"2021-05-06 10:00:00 - 2021-05-06 10:15:30", 930, "/  00:15:30"},
        {"2021-05-06 10:00:00 - 2021-05-07 10:00:00 tag", 86400, "/  24:00:00"},
        {"2021-05-06 10:01:30 - 2021-05-06 10:00:00", -90, "/  00:-1:-30"},
        {"no times at all", 0, "/  00:00:00"},
        {"", 0, "/  00:00:00"},
        {"2030-05-06 10:00:00 - 2030-05-06 10:00:06 H264", 6, "/  00:00:06"},
        // Fields past their range carry over as the C library's conversion carries them.
        {"2021-05-06 23:00:00 - 2021-05-06 24:00:00 A", 3600, "/  01:00:00"},
        {"2021-05-06 10:00:00 - 2021-05-06 10:75:00", 4500, "/  01:15:00"},
        {"2021-05-06 10:00:00 - 2021-05-06 10:00:90", 90, "/  00:01:30"},
        {"2021-04-30 10:00:00 - 2021-04-31 10:00:00", 86400, "/  24:00:00"},
        {"2021-12-31 23:00:00 - 2021-13-01 00:00:00", 3600, "/  01:00:00"},
        {"2021-05-06 00:00:00 - 2021-05-06 00:00:-5", -5, "/  00:00:-5"},
        {"2021-05-01 00:00:00 - 2021-05-00 00:00:00", -86400, "/  -24:00:00"},
    };
    // SCOPED_TRACE puts the name in any failure, since one loop checks all the cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecordLengthSeconds(c.name), c.length);
        EXPECT_EQ(TotalTimeText(c.length), c.total);
    }
}

// The table index is level + 4, so level -1 gives "½×" and level 3 gives "8×". Levels 0, -4 and 4
// give an empty text.
TEST(PlaybackRules, SpeedTextOfEachLevel) {
    const char* texts[] = {"", "⅛×", "¼×", "½×", "", "2×", "4×", "8×", ""};
    for (int level = -4; level <= 4; ++level) {
        EXPECT_EQ(SpeedText(level), texts[level + 4]) << level;
    }
}

// Hours are neither wrapped at 24 nor capped at two digits: 360000 s is 100 h.
TEST(PlaybackRules, ElapsedTimeTextKeepsLongHours) {
    EXPECT_EQ(ElapsedTimeText(3725), "01:02:05");
    EXPECT_EQ(ElapsedTimeText(59), "00:00:59");
    EXPECT_EQ(ElapsedTimeText(360000), "100:00:00");
}

// Frames drawn among the eight after a key frame (count 0), by speed level.
TEST(PlaybackRules, ThinningBySpeedLevel) {
    struct Case {
        int32_t level;
        const char* drawn;  // one mark per frame count 0..7
    } cases[] = {
        {-1, "xxxxxxxx"}, {0, "xxxxxxxx"}, {1, "x.x.x.x."}, {2, "x...x..."},
        {3, "x......."},  {4, "xxxxxxxx"}, {5, "xxxxxxxx"},
    };
    // Level 1 draws every second frame, level 2 every fourth and level 3 only the key frame; the
    // other levels shown draw every frame.
    for (const Case& c : cases) {
        std::string drawn;
        for (int count = 0; count < 8; ++count) drawn += DrawAtSpeed(c.level, count) ? 'x' : '.';
        EXPECT_EQ(drawn, c.drawn) << "level " << c.level;
    }
}

// The times are in milliseconds, and nullopt means the clock is left as it is. Example: start 1000
// and cur 2000 give (2000 - 1000) / 1000 = 1 s. A value is shown only when it is above 0, differs
// from last, and does not pass a known, nonzero total.
TEST(PlaybackRules, WhatTheClockShows) {
    struct Case {
        const char* what;
        uint32_t start, cur;
        int32_t total;
        uint32_t last;
        std::optional<uint32_t> shown;
    } cases[] = {
        {"no start time yet", 0, 5000, 60, 0, std::nullopt},
        {"no current time yet", 1000, 0, 60, 0, std::nullopt},
        {"second 0 is never shown", 1000, 1999, 60, 0, std::nullopt},
        {"one second in", 1000, 2000, 60, 0, 1},
        {"same second as shown", 1000, 2500, 60, 1, std::nullopt},
        {"hours", 1, 3725001, 4000, 3724, 3725},
        {"no length known", 1000, 3000, 0, 0, std::nullopt},
        {"past the length", 1000, 70000, 60, 59, std::nullopt},
        {"at the length", 1000, 61000, 60, 59, 60},
        {"timestamps went back", 5000, 4000, 60, 3, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ElapsedToShow(c.start, c.cur, c.total, c.last), c.shown) << c.what;
    }
}

// The date comes from the first value and the time of day from the second, so the 2000 value adds
// only 23:59:58.
TEST(PlaybackRules, PickerValuesBecomeLocalFields) {
    const std::time_t date = *LocalCalendarSeconds(CalendarTime{2030, 5, 6, 7, 8, 9});
    const std::time_t time = *LocalCalendarSeconds(CalendarTime{2000, 5, 1, 23, 59, 58});
    const CalendarTime end = QueryRangeEnd(date, time);
    EXPECT_EQ(end.year, 2030);
    EXPECT_EQ(end.month, 5);
    EXPECT_EQ(end.day, 6);
    EXPECT_EQ(end.hour, 23);
    EXPECT_EQ(end.minute, 59);
    EXPECT_EQ(end.second, 58);
    // Times before 1970 give no seconds at all.
    EXPECT_EQ(LocalCalendarSeconds(CalendarTime{1969, 12, 31, 0, 0, 0}), std::nullopt);
}

// What the query sends must be a real local time; a recording's times are read as the C
// library's conversion reads them, carrying fields past their range into the next.
TEST(PlaybackRules, RangeCheckedAndNormalisedCalendarSeconds) {
    // The plain conversion rejects hour 24, while the normalised one carries it into the next day
    // at 00:00:00.
    const CalendarTime midnight{2021, 5, 6, 24, 0, 0};
    EXPECT_EQ(LocalCalendarSeconds(midnight), std::nullopt);
    EXPECT_EQ(NormalisedLocalCalendarSeconds(midnight),
              LocalCalendarSeconds(CalendarTime{2021, 5, 7, 0, 0, 0}));
    EXPECT_EQ(NormalisedLocalCalendarSeconds(CalendarTime{3000, 12, 31, 24, 0, 0}), std::nullopt);
    // Month 0 of 1970 carries back into 1969, before the start of the epoch, so it gives nullopt,
    // as do the extreme field values in the next two checks.
    EXPECT_EQ(NormalisedLocalCalendarSeconds(CalendarTime{1970, 0, 1, 0, 0, 0}), std::nullopt);
    EXPECT_EQ(NormalisedLocalCalendarSeconds(CalendarTime{INT32_MIN, 1, 1, 0, 0, 0}), std::nullopt);
    EXPECT_EQ(NormalisedLocalCalendarSeconds(
                  CalendarTime{2021, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}),
              std::nullopt);
}

}  // namespace
