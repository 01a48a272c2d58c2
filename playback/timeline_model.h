// What the timeline strip shows, without a window: the queried range with each listed recording
// as a span from the times its name carries, the gaps between them, which recording lies under a
// moment, and the part of the range in view (zoomed and panned). Times are calendar seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TimelineSpan {
    int64_t start = 0;  // as the name carries it, not cut to the range
    int64_t end = 0;
    int row = 0;  // of the record list
};

struct TimelineGap {
    int64_t start = 0;
    int64_t end = 0;
};

// A moment inside a recording: its row and the seconds from the recording's start.
struct TimelineHit {
    int row = 0;
    int32_t offsetSeconds = 0;
};

// The whole pixels a span is painted on: [left, right), left of 0 or past the width when it
// reaches out of view.
struct TimelineColumns {
    int64_t left = 0;
    int64_t right = 0;
};

// Tick marks on the strip: the moments, at local calendar boundaries, and what their labels
// show.
enum class TimelineTickLabel { Seconds, Minutes, Days, Months, Years };
struct TimelineTicks {
    std::vector<int64_t> moments;
    TimelineTickLabel label = TimelineTickLabel::Minutes;
};

class CTimelineModel {
public:
    // The narrowest view: about one minute across the strip.
    static constexpr int64_t kMinViewSeconds = 60;

    // A new range and its record names (the device's raw bytes, in list order). A name whose times
    // do not read as a positive length gets no span. The view shows the whole range again.
    void SetRecords(int64_t rangeStart, int64_t rangeEnd, const std::vector<std::string>& names);

    int64_t RangeStart() const { return rangeStart_; }
    int64_t RangeEnd() const { return rangeEnd_; }
    const std::vector<TimelineSpan>& Spans() const { return spans_; }
    // The parts of the range no recording covers, in order.
    std::vector<TimelineGap> Gaps() const;
    // The recording at a moment of the range; where recordings overlap, the one listed first.
    std::optional<TimelineHit> HitTest(int64_t moment) const;
    // The moment a recording's offset stands for, or nothing for a row without a span.
    std::optional<int64_t> MomentOf(int row, int32_t offsetSeconds) const;

    // ---- The view: the part of the range across the strip. ----
    int64_t ViewStart() const { return viewStart_; }
    int64_t ViewEnd() const { return viewEnd_; }
    // Narrows (factor < 1) or widens (factor > 1) the view, keeping `anchor` at the same place
    // on the strip; the view stays between kMinViewSeconds (or the whole range when that is
    // shorter) and the whole range, and inside the range.
    void ZoomAt(double factor, int64_t anchor);
    // Moves the view by `seconds`, never past either end of the range.
    void PanBy(int64_t seconds);

    // A moment's place on a strip `width` wide (fractional; outside [0, width] when out of
    // view), and the moment at a place of the strip. The pixel x covers the moments from
    // MomentAt(x) up to MomentAt(x + 1).
    double XOf(int64_t moment, int width) const;
    int64_t MomentAt(double x, int width) const;

    // ---- Pixels: what is painted where, and what a click there finds. ----
    // The narrowest a span is painted, so that a recording of seconds in a view of a day can be
    // seen and clicked.
    static constexpr int64_t kMinSpanPixels = 4;
    // From the pixel its start falls in to the one its end does, at least kMinSpanPixels.
    TimelineColumns ColumnsOf(const TimelineSpan& span, int width) const;
    // The recording painted on the pixel under x. Where several are, the one whose time comes
    // nearest the pixel's moments (a recording that covers them before one only widened onto
    // them), then the one listed first. The offset is of the pixel's first moment when the
    // recording covers it, else 0 (a pixel it was only widened onto, or that it begins in).
    std::optional<TimelineHit> HitAt(double x, int width) const;
    // The moment a click at x stands for: inside the recording painted there, else the pixel's
    // first moment. HitTest of it finds the recording HitAt finds, unless an earlier listed one
    // overlaps it there.
    int64_t ChosenMomentAt(double x, int width) const;

    // Ticks at a round local step (seconds up to centuries) leaving at least `labelWidth`
    // pixels between labels (months and years vary in length, so a little less at times):
    // about width / labelWidth of them, whatever the view's length.
    TimelineTicks Ticks(int width, int labelWidth) const;

private:
    void SetView(int64_t start, int64_t length);

    int64_t rangeStart_ = 0;
    int64_t rangeEnd_ = 1;
    std::vector<TimelineSpan> spans_;
    int64_t viewStart_ = 0;
    int64_t viewEnd_ = 1;
};
