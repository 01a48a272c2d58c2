// Local calendar time, as the query range and the recording names carry it.
#pragma once

#include <ctime>
#include <optional>

#include "link/protocol.h"

// The calendar time of local fields (daylight saving as the C library determines it), or nothing
// for fields out of range, a year outside 1970 to 3000, or a time that does not convert.
std::optional<std::time_t> LocalCalendarSeconds(const CalendarTime& fields);

// The local calendar fields of a calendar time; CalendarTime::NoLocalTime() when it has none.
CalendarTime LocalCalendarFields(std::time_t t);
