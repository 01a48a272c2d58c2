/*
 * Decodes record-list replies into names and lists a time range over as many replies as the device
 * needs. RecordListNames reads one reply body. ListRecordRange sends a query and decodes the reply
 * with RecordListNames. It keeps each name once across replies and, while replies are full, moves
 * the query's start to the latest start a reply named, read by StartOfName and compared through
 * Fields. IncompleteListText words the result when that walk stopped early.
 */
#include "link/record_query.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

namespace {

// The start a name begins with ("YYYY-MM-DD HH:MM:SS - ..."), as the calendar fields a query
// sends; nothing when the name does not begin with one.
std::optional<CalendarTime> StartOfName(const std::string& name) {
    CalendarTime t;
    // All six numbers must convert, so a name without a leading start, or one cut short after the
    // minutes, yields nothing.
    if (std::sscanf(name.c_str(), "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour,
                    &t.minute, &t.second) != 6)
        return std::nullopt;
    // Only ranges are checked: the day is not checked against its month, the year is not checked
    // at all, and second 60 is let through.
    const bool plausible = t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
                           t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
                           t.second >= 0 && t.second <= 60;
    if (!plausible) return std::nullopt;
    return t;
}

// A tuple of references compares field by field from the year down, so < on two of them orders the
// times as a calendar does.
auto Fields(const CalendarTime& t) {
    return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace

std::vector<std::string> RecordListNames(std::span<const uint8_t> body) {
    RecordList list{};
    ReadRecordList(body.data(), body.size(), list);
    // The body is a 4-byte count followed by kFileNameSize-byte entries; only whole entries count,
    // so a body holding two and a half entries gives 2.
    const size_t arrived = body.size() < 4 ? 0 : (body.size() - 4) / kFileNameSize;
    // A claimed count larger than the entries that arrived, or than kMaxRecords, is cut down, and
    // a negative one gives 0. For example, a count of 500 with 3 entries gives 3.
    const int64_t count =
        std::clamp<int64_t>(list.count, 0, std::min<int64_t>(kMaxRecords, arrived));
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) names.emplace_back(RecordName(list, i));
    return names;
}

RangeListing ListRecordRange(CommandChannel& channel, const CalendarTime& start,
                             const CalendarTime& end, const std::function<Deadline()>& deadline,
                             const std::atomic<bool>* stop) {
    RangeListing listing;
    // Shared by all replies of this listing, so a recording named again at a boundary is added
    // only once.
    std::set<std::string> seen;
    CalendarTime from = start;
    while (true) {
        MessageReader reader({MSG_RECORD_QUERY}, kCommandReplyBufferSize);
        const ExchangeResult reply =
            channel.Exchange(BuildRecordQuery(from, end), reader, {deadline(), stop});
        // A failed exchange before any reply leaves the status NoReply; after one it is
        // Incomplete, because every earlier reply was full.
        if (reply.outcome != ExchangeOutcome::Reply || reply.body.empty()) {
            if (listing.replies > 0) listing.status = RangeListing::Status::Incomplete;
            return listing;
        }
        const std::vector<std::string> names = RecordListNames(reply.body);
        ++listing.replies;
        std::optional<CalendarTime> latest;
        for (const std::string& name : names) {
            // An empty entry names no recording: nothing could ask for it.
            if (!name.empty() && seen.insert(name).second) listing.names.push_back(name);
            // Repeated names still count toward the latest start; an empty name parses to no
            // start.
            const std::optional<CalendarTime> begins = StartOfName(name);
            if (begins && (!latest || Fields(*latest) < Fields(*begins))) latest = begins;
        }
        // Raw entries are counted, duplicates included: a reply short of kMaxRecords ends the
        // range.
        if (names.size() < static_cast<size_t>(kMaxRecords)) {
            listing.status = RangeListing::Status::Complete;
            return listing;
        }
        ++listing.fullReplies;
        // The next reply must begin later than this one did, or it can only list the same again.
        if (!latest || !(Fields(from) < Fields(*latest))) {
            listing.status = RangeListing::Status::Incomplete;
            return listing;
        }
        // The next query starts at the latest listed start, so its first entries may repeat names
        // that the set above drops.
        from = *latest;
    }
}

std::string IncompleteListText(const RangeListing& listing) {
    return "The device's record list is incomplete: a reply held its full " +
           std::to_string(kMaxRecords) + " names and the recordings after them could not be " +
           "asked for (" + std::to_string(listing.names.size()) +
           " listed). Query a shorter range.";
}
