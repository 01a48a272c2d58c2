#include "download/record_span.h"

#include <algorithm>
#include <cstdio>

#include "link/calendar.h"

namespace {

std::optional<std::time_t> LocalSeconds(const int (&f)[6]) {
    CalendarTime t;
    t.year = f[0];
    t.month = f[1];
    t.day = f[2];
    t.hour = f[3];
    t.minute = f[4];
    t.second = f[5];
    return LocalCalendarSeconds(t);
}

}  // namespace

std::optional<RecordSpan> SpanOfRecordName(const std::string& name) {
    int a[6], b[6];
    if (std::sscanf(name.c_str(), "%4d-%2d-%2d %2d:%2d:%2d - %4d-%2d-%2d %2d:%2d:%2d", &a[0], &a[1],
                    &a[2], &a[3], &a[4], &a[5], &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 12)
        return std::nullopt;
    const auto start = LocalSeconds(a);
    const auto end = LocalSeconds(b);
    if (!start || !end || *end < *start) return std::nullopt;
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
