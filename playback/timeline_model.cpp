#include "playback/timeline_model.h"

#include <algorithm>
#include <cmath>

#include "link/calendar.h"
#include "playback/playback_rules.h"

namespace {

// A recording's start and end as the slider's length reads them: local time, fields past their
// range carried over.
std::optional<TimelineSpan> SpanOf(const std::string& name, int row) {
    const RecordTimes times = ReadRecordTimes(name);
    const auto start = NormalisedLocalCalendarSeconds(times.start);
    const auto end = NormalisedLocalCalendarSeconds(times.end);
    if (!start || !end || *end <= *start) return std::nullopt;
    return TimelineSpan{*start, *end, row};
}

}  // namespace

void CTimelineModel::SetRecords(int64_t rangeStart, int64_t rangeEnd,
                                const std::vector<std::string>& names) {
    rangeStart_ = rangeStart;
    rangeEnd_ = std::max(rangeEnd, rangeStart + 1);
    spans_.clear();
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
    int64_t covered = rangeStart_;
    for (const TimelineSpan& span : byStart) {
        const int64_t start = std::clamp(span.start, rangeStart_, rangeEnd_);
        if (start > covered) gaps.push_back({covered, start});
        covered = std::max(covered, std::min(span.end, rangeEnd_));
    }
    if (covered < rangeEnd_) gaps.push_back({covered, rangeEnd_});
    return gaps;
}

std::optional<TimelineHit> CTimelineModel::HitTest(int64_t moment) const {
    if (moment < rangeStart_ || moment >= rangeEnd_) return std::nullopt;
    for (const TimelineSpan& span : spans_) {
        if (moment >= span.start && moment < span.end) {
            return TimelineHit{span.row, static_cast<int32_t>(moment - span.start)};
        }
    }
    return std::nullopt;
}

std::optional<int64_t> CTimelineModel::MomentOf(int row, int32_t offsetSeconds) const {
    for (const TimelineSpan& span : spans_) {
        if (span.row == row) return span.start + offsetSeconds;
    }
    return std::nullopt;
}

void CTimelineModel::SetView(int64_t start, int64_t length) {
    const int64_t whole = rangeEnd_ - rangeStart_;
    length = std::clamp(length, std::min(kMinViewSeconds, whole), whole);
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
    if (width <= 0) return viewStart_;
    return viewStart_ +
           static_cast<int64_t>(std::floor(x * static_cast<double>(viewEnd_ - viewStart_) / width));
}
