// A recording's start and end, read from the name the device lists it under
// ("YYYY-MM-DD HH:MM:SS - YYYY-MM-DD HH:MM:SS" then anything), in local time.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

struct RecordSpan {
    std::string name;
    std::time_t start = 0;
    std::time_t end = 0;
};

// Nothing when the name does not begin with two valid local times, or its end lies before its
// start. Around the autumn clock change each time is read with its own UTC offset.
std::optional<RecordSpan> SpanOfRecordName(const std::string& name);

// The recordings whose span overlaps [from, to), in start order; names without times are passed
// over.
std::vector<RecordSpan> RecordsOverlapping(const std::vector<std::string>& names, std::time_t from,
                                           std::time_t to);

// The recordings a range export fetches: those overlapping the range, less each one that lies
// wholly inside another (an event recording inside a continuous one): every second of the range
// then comes from one recording. Where two still overlap, the later one's start ends the
// earlier one's part of the range.
std::vector<RecordSpan> RecordsToExport(const std::vector<std::string>& names, std::time_t from,
                                        std::time_t to);

// "YYYY-MM-DD HH:MM:SS" in local time.
std::string LocalTimeText(std::time_t t);
