// The recordings of a time range, over as many record-list replies as it takes. One reply holds
// at most kMaxRecords names; a full reply may leave recordings out, so the range is asked for
// again from the latest start the reply listed, until a reply is not full. A recording listed
// by two replies (the one at the boundary, or one that spans it) is kept once. When a full
// reply brings the range no further (its latest start is where the query began, or it names no
// time at all), the list is incomplete and says so: it is never taken for the whole range.
// Used by every front end that lists a range: the window's Query, `list`, `download`, `export`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "link/command_channel.h"
#include "link/protocol.h"

struct RangeListing {
    enum class Status {
        Complete,    // every recording of the range is listed
        Incomplete,  // a full reply could not be followed: recordings may be missing
        NoReply,     // the first reply did not come (no answer, the connection lost, a stop)
    };
    Status status = Status::NoReply;
    std::vector<std::string> names;  // raw device bytes, each once, in the order listed; no ""
    int replies = 0;                 // record-list replies taken
    int fullReplies = 0;             // of those, replies that held kMaxRecords names
};

// The names of one record-list reply body: the count clamped to the entries the body holds and
// to kMaxRecords, each name up to its terminating zero (all 50 bytes without one).
std::vector<std::string> RecordListNames(std::span<const uint8_t> body);

// Lists [start, end] through `channel`. Each reply is waited for until `deadline()` (asked
// afresh for every request); `stop`, when it becomes true, ends the listing (NoReply, or
// Incomplete once a reply was taken).
RangeListing ListRecordRange(CommandChannel& channel, const CalendarTime& start,
                             const CalendarTime& end, const std::function<Deadline()>& deadline,
                             const std::atomic<bool>* stop = nullptr);

// The sentence a front end shows for an incomplete listing.
std::string IncompleteListText(const RangeListing& listing);
