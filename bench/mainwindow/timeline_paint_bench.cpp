// How long one repaint of the timeline strip takes with the pickers at their limits (1970 to
// 3000) against the reference of the same run, a day's range, and how many tick labels each
// draws. Runs on any Qt platform (QT_QPA_PLATFORM=offscreen will do).
//   timeline_paint_bench [REPAINTS]
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>

#include "link/calendar.h"
#include "mainwindow/timeline_strip.h"

namespace {

int64_t Seconds(int year, int month, int day, int hour, int minute, int second) {
    return *NormalisedLocalCalendarSeconds(CalendarTime{year, month, day, hour, minute, second});
}

void Measure(const char* what, int64_t from, int64_t to, int repaints) {
    CTimelineStrip strip;
    strip.resize(1200, strip.sizeHint().height());
    strip.SetRecords(from, to,
                     {"2030-05-08 10:00:00 - 2030-05-08 10:00:30 a",
                      "2030-05-08 10:01:00 - 2030-05-08 10:01:30 b"});
    QPixmap target(strip.size());
    strip.render(&target);  // once before timing: fonts and caches
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < repaints; ++i) strip.render(&target);
    const double ms = clock.nsecsElapsed() / 1e6 / repaints;
    const int labelWidth = strip.fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 12;
    std::printf("  %-28s %9.3f ms a repaint, %zu tick labels\n", what, ms,
                strip.Model().Ticks(strip.width(), labelWidth).moments.size());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int repaints = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    std::printf("timeline strip 1200 px wide, mean of %d repaints:\n", repaints);
    Measure("reference: one day", Seconds(2030, 5, 8, 0, 0, 0), Seconds(2030, 5, 8, 23, 59, 59),
            repaints);
    Measure("the pickers' limits", Seconds(1970, 1, 2, 0, 0, 0), Seconds(3000, 12, 31, 23, 59, 59),
            repaints);
    return 0;
}
