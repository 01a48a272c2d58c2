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

}  // namespace
