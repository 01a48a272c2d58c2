// The timeline's model: spans from record names, gaps, hit tests, and the zoomed and panned view.
#include <gtest/gtest.h>

#include "link/calendar.h"
#include "playback/timeline_model.h"

namespace {

// Calendar seconds of 2030-05-07 at a local time of day.
int64_t At(int hour, int minute = 0, int second = 0) {
    return *NormalisedLocalCalendarSeconds(CalendarTime{2030, 5, 7, hour, minute, second});
}

// The whole day 2030-05-07 with three recordings: 10:00-10:30, 10:30-11:00 (back to back),
// 14:00-14:10; between them names the slider would read as no length or a negative one.
CTimelineModel Day() {
    CTimelineModel model;
    model.SetRecords(At(0), At(24),
                     {"2030-05-07 10:00:00 - 2030-05-07 10:30:00 H264", "no times at all",
                      "2030-05-07 10:30:00 - 2030-05-07 11:00:00 H265",
                      "2030-05-07 13:00:00 - 2030-05-07 12:00:00 backwards",
                      "2030-05-07 13:59:60 - 2030-05-07 14:09:60 carried"});
    return model;
}

TEST(TimelineModel, SpansFromNamesAndGaps) {
    const CTimelineModel model = Day();
    ASSERT_EQ(model.Spans().size(), 3u);
    struct Expect {
        int row;
        int64_t start, end;
    } spans[] = {{0, At(10), At(10, 30)}, {2, At(10, 30), At(11)}, {4, At(14), At(14, 10)}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(model.Spans()[i].row, spans[i].row);
        EXPECT_EQ(model.Spans()[i].start, spans[i].start);
        EXPECT_EQ(model.Spans()[i].end, spans[i].end);
    }
    const auto gaps = model.Gaps();
    ASSERT_EQ(gaps.size(), 3u);
    EXPECT_EQ(gaps[0].start, At(0));
    EXPECT_EQ(gaps[0].end, At(10));
    EXPECT_EQ(gaps[1].start, At(11));
    EXPECT_EQ(gaps[1].end, At(14));
    EXPECT_EQ(gaps[2].start, At(14, 10));
    EXPECT_EQ(gaps[2].end, At(24));
}

TEST(TimelineModel, HitTests) {
    const CTimelineModel model = Day();
    struct Case {
        int64_t moment;
        int row;  // -1: nothing there
        int32_t offset;
    } cases[] = {
        {At(9, 59, 59), -1, 0},  {At(10), 0, 0},           {At(10, 29, 59), 0, 1799},
        {At(10, 30), 2, 0},      {At(10, 45, 30), 2, 930}, {At(11), -1, 0},
        {At(14, 5), 4, 300},     {At(14, 10), -1, 0},      {At(0) - 1, -1, 0},
        {At(23, 59, 59), -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment - At(0));
        const auto hit = model.HitTest(c.moment);
        ASSERT_EQ(hit.has_value(), c.row >= 0);
        if (!hit) continue;
        EXPECT_EQ(hit->row, c.row);
        EXPECT_EQ(hit->offsetSeconds, c.offset);
        EXPECT_EQ(model.MomentOf(hit->row, hit->offsetSeconds), c.moment);
    }
    EXPECT_FALSE(model.MomentOf(1, 0).has_value());  // a row without a span
}

TEST(TimelineModel, EmptyRangeIsOneGap) {
    CTimelineModel model;
    model.SetRecords(At(0), At(12), {});
    EXPECT_TRUE(model.Spans().empty());
    ASSERT_EQ(model.Gaps().size(), 1u);
    EXPECT_EQ(model.Gaps()[0].start, At(0));
    EXPECT_EQ(model.Gaps()[0].end, At(12));
    EXPECT_FALSE(model.HitTest(At(6)).has_value());
}

// A recording that begins before the range is cut to it for the gaps; its hit offsets count from
// its own start.
TEST(TimelineModel, SpanOverTheRangeEdge) {
    CTimelineModel model;
    model.SetRecords(At(10), At(11), {"2030-05-07 09:50:00 - 2030-05-07 10:10:00 early"});
    ASSERT_EQ(model.Gaps().size(), 1u);
    EXPECT_EQ(model.Gaps()[0].start, At(10, 10));
    const auto hit = model.HitTest(At(10, 5));
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->offsetSeconds, 900);
    EXPECT_FALSE(model.HitTest(At(9, 55)).has_value());  // before the range
}

TEST(TimelineModel, ZoomAndPanStayInBounds) {
    CTimelineModel model = Day();
    const int64_t whole = At(24) - At(0);
    struct Step {
        const char* what;
        double zoom;  // 0: pan instead
        int64_t anchorOrPan;
        int64_t viewStart, viewLength;
    } steps[] = {
        {"half, around noon", 0.5, At(12), At(6), whole / 2},
        {"the anchor keeps its place", 0.5, At(9), At(7, 30), whole / 4},
        {"no narrower than a minute", 1e-6, At(9), At(9) - 15, 60},
        {"pan right", 0, 600, At(9, 10) - 15, 60},
        {"not past the end", 0, 2 * whole, At(23, 59), 60},
        {"not before the start", 0, -2 * whole, At(0), 60},
        {"no wider than the range", 1e9, At(0), At(0), whole},
        {"a whole range cannot pan", 0, 3600, At(0), whole},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.zoom > 0) {
            model.ZoomAt(s.zoom, s.anchorOrPan);
        } else {
            model.PanBy(s.anchorOrPan);
        }
        EXPECT_EQ(model.ViewStart(), s.viewStart) << model.ViewStart() - At(0);
        EXPECT_EQ(model.ViewEnd() - model.ViewStart(), s.viewLength);
    }
}

TEST(TimelineModel, PlacesOnTheStrip) {
    CTimelineModel model;
    model.SetRecords(At(10), At(11), {});
    EXPECT_DOUBLE_EQ(model.XOf(At(10, 30), 720), 360.0);
    EXPECT_EQ(model.MomentAt(360.0, 720), At(10, 30));
    EXPECT_EQ(model.MomentAt(0.0, 720), At(10));
    EXPECT_LT(model.XOf(At(9), 720), 0.0);
    // A range shorter than a minute is shown whole.
    model.SetRecords(At(10), At(10, 0, 20), {});
    model.ZoomAt(0.1, At(10, 0, 10));
    EXPECT_EQ(model.ViewEnd() - model.ViewStart(), 20);
}

// At the day scale (720 pixels, 2 minutes a pixel) short recordings are painted at least
// kMinSpanPixels wide, and a click on any pixel painted for a span finds it; a recording that
// really covers a pixel keeps it against a neighbour only widened onto it; between two widened
// ones, the one that ends nearer the pixel's time.
TEST(TimelineModel, PaintedColumnsAndClicksAgree) {
    CTimelineModel model;
    model.SetRecords(At(0), At(24),
                     {"2030-05-07 10:00:05 - 2030-05-07 10:00:35 thirty seconds",
                      "2030-05-07 10:00:40 - 2030-05-07 10:00:48 eight seconds",
                      "2030-05-07 11:00:00 - 2030-05-07 11:30:00 half an hour",
                      "2030-05-07 10:59:50 - 2030-05-07 11:00:00 ten seconds before it"});
    constexpr int kWidth = 720;
    struct Columns {
        int row;
        int64_t left, right;
    } columns[] = {{0, 300, 304}, {1, 300, 304}, {2, 330, 345}, {3, 329, 333}};
    for (const Columns& c : columns) {
        const TimelineColumns painted = model.ColumnsOf(model.Spans()[c.row], kWidth);
        EXPECT_EQ(painted.left, c.left) << c.row;
        EXPECT_EQ(painted.right, c.right) << c.row;
        EXPECT_GE(painted.right - painted.left, CTimelineModel::kMinSpanPixels);
    }
    struct Click {
        double x;
        int row;  // -1: nothing there
        int32_t offset;
    } clicks[] = {
        {299.9, -1, 0},  {300.0, 0, 0},   {300.9, 0, 0},    {303.5, 1, 0},
        {304.0, -1, 0},  {328.9, -1, 0},  {329.0, 3, 0},    {330.0, 2, 0},
        {331.2, 2, 120}, {332.7, 2, 240}, {344.9, 2, 1680}, {345.0, -1, 0},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.x);
        const auto hit = model.HitAt(c.x, kWidth);
        ASSERT_EQ(hit.has_value(), c.row >= 0);
        const int64_t chosen = model.ChosenMomentAt(c.x, kWidth);
        if (!hit) {
            EXPECT_EQ(chosen, model.MomentAt(c.x, kWidth));
            continue;
        }
        EXPECT_EQ(hit->row, c.row);
        EXPECT_EQ(hit->offsetSeconds, c.offset);
        // The moment a click stands for finds the same recording.
        const auto again = model.HitTest(chosen);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->row, c.row);
        EXPECT_EQ(again->offsetSeconds, c.offset);
    }
    // Every pixel: a hit exactly where some span is painted, zoomed or not.
    for (const double zoom : {1.0, 0.1, 0.01}) {
        model.ZoomAt(zoom, At(10, 30));
        for (int x = 0; x < kWidth; ++x) {
            bool painted = false;
            for (const TimelineSpan& span : model.Spans()) {
                const TimelineColumns c = model.ColumnsOf(span, kWidth);
                painted = painted || (x >= c.left && x < c.right);
            }
            EXPECT_EQ(model.HitAt(x, kWidth).has_value(), painted) << zoom << " " << x;
        }
    }
}

// Ticks stay a few dozen at any zoom, from a minute to the pickers' whole range of a thousand
// years, at round local times and a label's width apart.
TEST(TimelineModel, TicksStayFewAtAnyZoom) {
    constexpr int kWidth = 1200, kLabelWidth = 60;
    const int64_t from = *NormalisedLocalCalendarSeconds(CalendarTime{1970, 1, 2, 0, 0, 0});
    const int64_t to = *NormalisedLocalCalendarSeconds(CalendarTime{3000, 12, 31, 23, 59, 59});
    constexpr int64_t kDay = 86400, kYear = 365 * kDay;
    struct Case {
        int64_t length;
        TimelineTickLabel label;
    } cases[] = {
        {60, TimelineTickLabel::Seconds},       {3600, TimelineTickLabel::Minutes},
        {kDay, TimelineTickLabel::Minutes},     {20 * kDay, TimelineTickLabel::Days},
        {60 * kDay, TimelineTickLabel::Days},   {kYear, TimelineTickLabel::Months},
        {30 * kYear, TimelineTickLabel::Years}, {100 * kYear, TimelineTickLabel::Years},
        {to - from, TimelineTickLabel::Years},
    };
    for (const int64_t anchor : {from, At(12), to}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.length << " s at " << anchor);
            CTimelineModel model;
            model.SetRecords(from, to, {});
            model.ZoomAt(static_cast<double>(c.length) / static_cast<double>(to - from), anchor);
            const TimelineTicks ticks = model.Ticks(kWidth, kLabelWidth);
            EXPECT_EQ(ticks.label, c.label);
            EXPECT_GE(ticks.moments.size(), 1u);
            EXPECT_LE(ticks.moments.size(), size_t{kWidth / kLabelWidth + 3});
            for (size_t i = 0; i < ticks.moments.size(); ++i) {
                const int64_t tick = ticks.moments[i];
                EXPECT_GE(tick, model.ViewStart());
                EXPECT_LE(tick, model.ViewEnd());
                const CalendarTime local = LocalCalendarFields(static_cast<std::time_t>(tick));
                if (c.label == TimelineTickLabel::Years) {
                    EXPECT_EQ(local.month * 100 + local.day, 101) << tick;
                }
                if (c.label >= TimelineTickLabel::Days) {
                    EXPECT_EQ(local.hour * 3600 + local.minute * 60 + local.second, 0) << tick;
                }
                if (i == 0) continue;
                const double apart =
                    model.XOf(tick, kWidth) - model.XOf(ticks.moments[i - 1], kWidth);
                EXPECT_GE(apart, 0.9 * kLabelWidth);
            }
        }
    }
}

}  // namespace
