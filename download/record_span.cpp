#include "download/record_span.h"

#include <algorithm>
#include <cstdio>

#include "link/calendar.h"

namespace {

CalendarTime FieldsOf(const int (&f)[6]) {
    return CalendarTime{f[0], f[1], f[2], f[3], f[4], f[5]};
}

// The earliest or the latest instant that shows these local fields: they differ only in the hour
// the clocks go back, which every local time of it names twice.
std::optional<std::time_t> LocalReading(const int (&f)[6], bool latest) {
    const auto plain = LocalCalendarSeconds(FieldsOf(f));
    if (!plain) return std::nullopt;
    std::time_t best = *plain;
    for (const std::time_t hour : {std::time_t{-3600}, std::time_t{3600}}) {
        const std::time_t other = *plain + hour;
        const CalendarTime shown = LocalCalendarFields(other);
        const CalendarTime wanted = FieldsOf(f);
        const bool same = shown.year == wanted.year && shown.month == wanted.month &&
                          shown.day == wanted.day && shown.hour == wanted.hour &&
                          shown.minute == wanted.minute && shown.second == wanted.second;
        if (same && (latest ? other > best : other < best)) best = other;
    }
    return best;
}

}  // namespace

std::optional<RecordSpan> SpanOfRecordName(const std::string& name) {
    int a[6], b[6];
    if (std::sscanf(name.c_str(), "%4d-%2d-%2d %2d:%2d:%2d - %4d-%2d-%2d %2d:%2d:%2d", &a[0], &a[1],
                    &a[2], &a[3], &a[4], &a[5], &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 12)
        return std::nullopt;
    auto start = LocalCalendarSeconds(FieldsOf(a));
    auto end = LocalCalendarSeconds(FieldsOf(b));
    if (!start || !end) return std::nullopt;
    // A recording across the autumn clock change ("02:59:50 - 02:00:09"): each time is read with
    // its own offset, the start as early and the end as late as its fields allow.
    if (*end < *start) {
        start = LocalReading(a, false);
        end = LocalReading(b, true);
        if (!start || !end || *end < *start) return std::nullopt;
    }
    return RecordSpan{name, *start, *end};
}

std::vector<RecordSpan> RecordsOverlapping(const std::vector<std::string>& names, std::time_t from,
                                           std::time_t to) {
    std::vector<RecordSpan> spans;
    for (const std::string& name : names) {
        const auto span = SpanOfRecordName(name);
        // The name's end is whole seconds: a recording ending at 10:00:06.9 is listed as 10:00:06.
        if (span && span->start < to && span->end + 1 > from) spans.push_back(*span);
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const RecordSpan& x, const RecordSpan& y) { return x.start < y.start; });
    return spans;
}

std::vector<RecordSpan> RecordsToExport(const std::vector<std::string>& names, std::time_t from,
                                        std::time_t to) {
    const std::vector<RecordSpan> overlapping = RecordsOverlapping(names, from, to);
    std::vector<RecordSpan> spans;
    for (size_t i = 0; i < overlapping.size(); ++i) {
        const RecordSpan& x = overlapping[i];
        bool inside = false;
        for (size_t j = 0; j < overlapping.size() && !inside; ++j) {
            const RecordSpan& y = overlapping[j];
            const bool contains = y.start <= x.start && x.end <= y.end;
            const bool same = y.start == x.start && y.end == x.end;
            inside = j != i && contains && (!same || j < i);
        }
        if (!inside) spans.push_back(x);
    }
    return spans;
}

std::string LocalTimeText(std::time_t t) {
    std::tm fields{};
#ifdef _WIN32
    localtime_s(&fields, &t);
#else
    localtime_r(&t, &fields);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    return text;
}
