/*
 * Keeps the recordings of a time range as spans of local seconds and maps between moments and the
 * pixel columns of a slider whose visible window, the view, can be zoomed and panned inside that
 * range. SetRecords replaces the spans and resets the view to the whole range. SetView keeps the
 * view inside the range, and ZoomAt and PanBy both go through it. HitAt, ChosenMomentAt, XOf and
 * Ticks read the current view, so their results follow the last zoom or pan; Gaps and HitTest use
 * the range alone.
 */
#include "playback/timeline_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>

#include "link/calendar.h"
#include "playback/playback_rules.h"

namespace {

// A recording's start and end as the slider's length reads them: local time, fields past their
// range carried over.
std::optional<TimelineSpan> SpanOf(const std::string& name, int row) {
    const RecordTimes times = ReadRecordTimes(name);
    const auto start = NormalisedLocalCalendarSeconds(times.start);
    const auto end = NormalisedLocalCalendarSeconds(times.end);
    // A name whose times cannot be read or converted, or whose end is not after its start, yields
    // no span.
    if (!start || !end || *end <= *start) return std::nullopt;
    return TimelineSpan{*start, *end, row};
}

}  // namespace

void CTimelineModel::SetRecords(int64_t rangeStart, int64_t rangeEnd,
                                const std::vector<std::string>& names) {
    rangeStart_ = rangeStart;
    // A range of at least one second keeps every later division by the view's length away from
    // zero, even when the range given is empty or inverted.
    rangeEnd_ = std::max(rangeEnd, rangeStart + 1);
    spans_.clear();
    // row stays the name's index, so rows still point into names when earlier names were skipped.
    for (int row = 0; row < static_cast<int>(names.size()); ++row) {
        if (auto span = SpanOf(names[row], row)) spans_.push_back(*span);
    }
    SetView(rangeStart_, rangeEnd_ - rangeStart_);
}

std::vector<TimelineGap> CTimelineModel::Gaps() const {
    std::vector<TimelineSpan> byStart = spans_;
    std::sort(byStart.begin(), byStart.end(),
              [](const TimelineSpan& a, const TimelineSpan& b) { return a.start < b.start; });
    std::vector<TimelineGap> gaps;
    // Sweeps the spans by start, with covered as the end of the time seen so far, so overlapping
    // spans merge. For range 0 to 100 and spans 10-20, 15-30 and 50-60, the gaps are 0-10, 30-50
    // and 60-100.
    int64_t covered = rangeStart_;
    for (const TimelineSpan& span : byStart) {
        // A span before the range clamps to its start and adds no gap; a span past the range
        // clamps to its end.
        const int64_t start = std::clamp(span.start, rangeStart_, rangeEnd_);
        if (start > covered) gaps.push_back({covered, start});
        covered = std::max(covered, std::min(span.end, rangeEnd_));
    }
    if (covered < rangeEnd_) gaps.push_back({covered, rangeEnd_});
    return gaps;
}

std::optional<TimelineHit> CTimelineModel::HitTest(int64_t moment) const {
    if (moment < rangeStart_ || moment >= rangeEnd_) return std::nullopt;
    // Spans are half-open. Where recordings overlap, the first one in list order wins.
    for (const TimelineSpan& span : spans_) {
        if (moment >= span.start && moment < span.end) {
            return TimelineHit{span.row, static_cast<int32_t>(moment - span.start)};
        }
    }
    return std::nullopt;
}

std::optional<int64_t> CTimelineModel::MomentOf(int row, int32_t offsetSeconds) const {
    for (const TimelineSpan& span : spans_) {
        // Each row has at most one span, since SetRecords makes at most one per name.
        if (span.row == row) return span.start + offsetSeconds;
    }
    return std::nullopt;
}

void CTimelineModel::SetView(int64_t start, int64_t length) {
    const int64_t whole = rangeEnd_ - rangeStart_;
    // The view is never longer than the range, and never shorter than kMinViewSeconds unless the
    // range itself is shorter.
    length = std::clamp(length, std::min(kMinViewSeconds, whole), whole);
    // The start is clamped after the length, so the view's end cannot pass the range's end.
    viewStart_ = std::clamp(start, rangeStart_, rangeEnd_ - length);
    viewEnd_ = viewStart_ + length;
}

void CTimelineModel::ZoomAt(double factor, int64_t anchor) {
    const int64_t length = viewEnd_ - viewStart_;
    const auto newLength = static_cast<int64_t>(std::llround(static_cast<double>(length) * factor));
    // The anchor keeps its share of the view on each side.
    const double share = static_cast<double>(anchor - viewStart_) / static_cast<double>(length);
    const int64_t whole = rangeEnd_ - rangeStart_;
    const int64_t clamped = std::clamp(newLength, std::min(kMinViewSeconds, whole), whole);
    // For a view of 100-200, an anchor of 150 and a factor of 0.5: the new length is 50 and the
    // share is 0.5, so the view becomes 125-175. SetView may still shift it at the range's edges.
    SetView(anchor - std::llround(share * static_cast<double>(clamped)), clamped);
}

void CTimelineModel::PanBy(int64_t seconds) {
    SetView(viewStart_ + seconds, viewEnd_ - viewStart_);
}

double CTimelineModel::XOf(int64_t moment, int width) const {
    return static_cast<double>(moment - viewStart_) * width /
           static_cast<double>(viewEnd_ - viewStart_);
}

int64_t CTimelineModel::MomentAt(double x, int width) const {
    // A zero-width slider maps every x to the view's start instead of dividing by zero.
    if (width <= 0) return viewStart_;
    return viewStart_ +
           static_cast<int64_t>(std::floor(x * static_cast<double>(viewEnd_ - viewStart_) / width));
}

TimelineColumns CTimelineModel::ColumnsOf(const TimelineSpan& span, int width) const {
    const auto left = static_cast<int64_t>(std::floor(XOf(span.start, width)));
    const auto right = static_cast<int64_t>(std::ceil(XOf(span.end, width)));
    // A recording is drawn at least kMinSpanPixels wide, so a short one stays visible and can be
    // hit.
    return {left, std::max(right, left + kMinSpanPixels)};
}

std::optional<TimelineHit> CTimelineModel::HitAt(double x, int width) const {
    if (width <= 0) return std::nullopt;
    const double pixel = std::floor(x);
    // first and last bound the seconds under the pixel. The span covers at least one second and
    // lies inside the range.
    const int64_t first = std::max(MomentAt(pixel, width), rangeStart_);
    const int64_t last = std::min(std::max(MomentAt(pixel + 1, width), first + 1), rangeEnd_);
    if (first >= last) return std::nullopt;
    const TimelineSpan* best = nullptr;
    int64_t bestDistance = 0;
    // Among the recordings drawn over the pixel, the one whose time lies nearest the pixel's time
    // wins. On a tie, the earlier one in the list stays.
    for (const TimelineSpan& span : spans_) {
        const TimelineColumns columns = ColumnsOf(span, width);
        if (pixel < static_cast<double>(columns.left) ||
            pixel >= static_cast<double>(columns.right))
            continue;
        // How far the recording's time lies from the pixel's: 0 when they meet.
        const int64_t distance =
            std::max<int64_t>({span.start - (last - 1), first - (span.end - 1), 0});
        if (best == nullptr || distance < bestDistance) {
            best = &span;
            bestDistance = distance;
        }
    }
    if (best == nullptr) return std::nullopt;
    // On the widening of a short recording, its start.
    const int64_t moment = first >= best->start && first < best->end ? first : best->start;
    return TimelineHit{best->row, static_cast<int32_t>(moment - best->start)};
}

int64_t CTimelineModel::ChosenMomentAt(double x, int width) const {
    // HitAt returns a row taken from spans_, so MomentOf always finds it and the dereference has a
    // value.
    if (const auto hit = HitAt(x, width)) return *MomentOf(hit->row, hit->offsetSeconds);
    return MomentAt(x, width);
}

// ---- Ticks ----

namespace {

enum class StepUnit { Second, Day, Week, Month, Year };

struct TickStep {
    StepUnit unit;
    int64_t count;
    int64_t seconds;  // about how long, to choose by
};

constexpr int64_t kDay = 86400;
constexpr int64_t kYear = 31556952;  // the Gregorian mean

// The steps are ordered by ascending seconds, so Ticks takes the first one whose spacing fits.
constexpr TickStep kTickSteps[] = {
    {StepUnit::Second, 10, 10},         {StepUnit::Second, 30, 30},
    {StepUnit::Second, 60, 60},         {StepUnit::Second, 300, 300},
    {StepUnit::Second, 600, 600},       {StepUnit::Second, 1800, 1800},
    {StepUnit::Second, 3600, 3600},     {StepUnit::Second, 7200, 7200},
    {StepUnit::Second, 10800, 10800},   {StepUnit::Second, 21600, 21600},
    {StepUnit::Second, 43200, 43200},   {StepUnit::Day, 1, kDay},
    {StepUnit::Week, 1, 7 * kDay},      {StepUnit::Month, 1, kYear / 12},
    {StepUnit::Month, 3, kYear / 4},    {StepUnit::Month, 6, kYear / 2},
    {StepUnit::Year, 1, kYear},         {StepUnit::Year, 2, 2 * kYear},
    {StepUnit::Year, 5, 5 * kYear},     {StepUnit::Year, 10, 10 * kYear},
    {StepUnit::Year, 20, 20 * kYear},   {StepUnit::Year, 50, 50 * kYear},
    {StepUnit::Year, 100, 100 * kYear}, {StepUnit::Year, 200, 200 * kYear},
    {StepUnit::Year, 500, 500 * kYear}, {StepUnit::Year, 1000, 1000 * kYear},
};

std::optional<int64_t> LocalMidnight(std::chrono::year_month_day date) {
    const auto seconds = NormalisedLocalCalendarSeconds(
        CalendarTime{static_cast<int>(date.year()), static_cast<int>(unsigned{date.month()}),
                     static_cast<int>(unsigned{date.day()}), 0, 0, 0});
    if (!seconds) return std::nullopt;
    return static_cast<int64_t>(*seconds);
}

// The first calendar boundary of the step at or before the local day of `moment`.
std::chrono::year_month_day FirstBoundary(const TickStep& step, const CalendarTime& local) {
    using namespace std::chrono;
    const year_month_day day{year{local.year}, month{static_cast<unsigned>(local.month)},
                             std::chrono::day{static_cast<unsigned>(local.day)}};
    switch (step.unit) {
        case StepUnit::Week: {
            const sys_days days{day};
            // Steps back to the Monday on or before the day; the weekday minus Monday counts the
            // days since Monday.
            return year_month_day{days - (weekday{days} - Monday)};
        }
        case StepUnit::Month: {
            const int months = local.month - 1;
            // Rounds the zero-based month down to a multiple of the step. August with a 3-month
            // step gives July 1.
            return year{local.year} /
                   month{static_cast<unsigned>(months - months % step.count + 1)} / 1;
        }
        case StepUnit::Year:
            // For example, 2027 with a 5-year step gives January 1, 2025.
            return year{static_cast<int>(local.year - local.year % step.count)} / January / 1;
        default:
            return day;
    }
}

std::chrono::year_month_day NextBoundary(const TickStep& step, std::chrono::year_month_day at) {
    using namespace std::chrono;
    switch (step.unit) {
        case StepUnit::Week:
            return year_month_day{sys_days{at} + days{7}};
        case StepUnit::Month:
            return at + months{step.count};
        case StepUnit::Year:
            return at + years{step.count};
        default:
            // Covers Day steps only; Second steps never reach here, because Ticks returns before
            // its boundary loop for them.
            return year_month_day{sys_days{at} + days{step.count}};
    }
}

}  // namespace

TimelineTicks CTimelineModel::Ticks(int width, int labelWidth) const {
    TimelineTicks ticks;
    const int64_t length = viewEnd_ - viewStart_;
    if (width <= 0) return ticks;
    // If no step leaves labelWidth pixels between ticks, the largest step is used.
    const TickStep* step = &kTickSteps[std::size(kTickSteps) - 1];
    for (const TickStep& candidate : kTickSteps) {
        // For a 1000-pixel slider showing 3600 seconds with 80-pixel labels, a 60-second step
        // gives about 17 pixels and a 300-second step about 83, so ticks fall every five minutes.
        if (static_cast<double>(candidate.seconds) * width / static_cast<double>(length) >=
            labelWidth) {
            step = &candidate;
            break;
        }
    }
    const CalendarTime local = LocalCalendarFields(static_cast<std::time_t>(viewStart_));
    // A year of 0 from LocalCalendarFields yields no ticks.
    if (local.year == 0) return ticks;
    const auto day = FirstBoundary(*step, local);
    switch (step->unit) {
        case StepUnit::Second: {
            ticks.label =
                step->count < 60 ? TimelineTickLabel::Seconds : TimelineTickLabel::Minutes;
            // Steps within a day fall on local clock times: counted from the local midnight.
            const int64_t midnight = LocalMidnight(day).value_or(viewStart_ - viewStart_ % kDay);
            const int64_t since = viewStart_ - midnight;
            // Rounds up to the next multiple of the step counted from midnight. At 3725 seconds
            // past midnight with a 300-second step, the first tick is at midnight plus 3900.
            int64_t tick = midnight + (since + step->count - 1) / step->count * step->count;
            for (; tick <= viewEnd_; tick += step->count) ticks.moments.push_back(tick);
            return ticks;
        }
        case StepUnit::Day:
        case StepUnit::Week:
            ticks.label = TimelineTickLabel::Days;
            break;
        case StepUnit::Month:
            ticks.label = TimelineTickLabel::Months;
            break;
        case StepUnit::Year:
            ticks.label = TimelineTickLabel::Years;
            break;
    }
    const std::chrono::year_month_day viewDay{
        std::chrono::year{local.year}, std::chrono::month{static_cast<unsigned>(local.month)},
        std::chrono::day{static_cast<unsigned>(local.day)}};
    for (auto at = day;; at = NextBoundary(*step, at)) {
        const auto tick = LocalMidnight(at);
        if (!tick && at < viewDay) continue;  // a boundary before 1970, ahead of the first tick
        if (!tick || *tick > viewEnd_) break;
        // The first boundary can fall before the view's start, so only boundaries inside the view
        // are kept.
        if (*tick >= viewStart_) ticks.moments.push_back(*tick);
    }
    return ticks;
}
