// Local calendar time, as the query range and the recording names carry it.
#pragma once

#include <ctime>
#include <optional>

#include "link/protocol.h"

// The calendar time of local fields (daylight saving as the C library determines it), or nothing
// for fields out of range, a year outside 1970 to 3000, or a time that does not convert.
std::optional<std::time_t> LocalCalendarSeconds(const CalendarTime& fields);

// The calendar time of local fields as the C library's conversion reads them: a field past its
// range carries into the next (24:00:00 is 00:00:00 of the next day, minute 75 is 15 past the
// next hour, day 0 the last day of the month before). Nothing when the time falls outside the
// years 1970 to 3000 or does not convert.
std::optional<std::time_t> NormalisedLocalCalendarSeconds(const CalendarTime& fields);

// The local calendar fields of a calendar time; CalendarTime::NoLocalTime() when it has none.
CalendarTime LocalCalendarFields(std::time_t t);
