// How soon a click on the timeline shows the place clicked: plays the first recording of a day
// in the real main window, then clicks the timeline at far-apart places and times each click to
// the first picture of the new place on the screen. The same number of seeks by the slider's
// release, measured the same way, is the reference.
//   timeline_bench ADDR RECORDING_DATE(YYYY-MM-DD) CLICKS
#include <QApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "mainwindow/mirovan_dlg.h"
#include "mainwindow/timeline_strip.h"

namespace {

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Notes when the video area has put on the screen a picture of the place sought: the first
// repaint while the newest frame lies between the key frame before the place and just after it
// (key frames are 2 s apart), taken when the event loop is back after that paint.
class NewPlaceWatch : public QObject {
public:
    explicit NewPlaceWatch(CMirovanCore& core) : core_(core) {}
    void Expect(int32_t offsetSeconds) {
        target_ = offsetSeconds;
        presented_ = 0;
    }
    int64_t Presented() const { return presented_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && target_ >= 0 && presented_ == 0) {
            // The simulator's frame times are milliseconds from the recording's start plus 1000.
            const int64_t shownMs = static_cast<int64_t>(core_.m_nCurTime.load()) - 1000;
            if (shownMs >= (target_ - 2) * 1000LL && shownMs <= target_ * 1000LL + 500) {
                target_ = -1;
                QTimer::singleShot(0, this, [this] { presented_ = SteadyNowNs(); });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    CMirovanCore& core_;
    int32_t target_ = -1;
    int64_t presented_ = 0;
};

template <typename T>
T* Child(QWidget& parent, const char* name) {
    return parent.findChild<T*>(QString::fromUtf8(name));
}

// Far-apart places (47 or 33 s from the one before) inside the first 85 s.
int32_t PlaceOf(int click) {
    return 5 + (click * 47) % 80;
}

// Times `count` seeks done by `seek`, in milliseconds; a seek without its picture in 5 s is -1.
std::vector<double> TimeSeeks(int count, NewPlaceWatch& watch,
                              const std::function<void(int32_t)>& seek) {
    std::vector<double> times;
    for (int click = 0; click < count; ++click) {
        const int32_t place = PlaceOf(click);
        watch.Expect(place);
        const int64_t start = SteadyNowNs();
        seek(place);
        const bool shown = QTest::qWaitFor([&] { return watch.Presented() != 0; }, 5000);
        times.push_back(shown ? (watch.Presented() - start) / 1e6 : -1.0);
        QTest::qWait(1000);  // a user looks before the next click
    }
    return times;
}

void Report(const char* what, std::vector<double> times) {
    const auto failed = std::count(times.begin(), times.end(), -1.0);
    times.erase(std::remove(times.begin(), times.end(), -1.0), times.end());
    std::sort(times.begin(), times.end());
    const double median = times.empty() ? -1 : times[times.size() / 2];
    const double worst = times.empty() ? -1 : times.back();
    std::printf("%s_median_ms %.1f\n%s_worst_ms %.1f\n%s_missed %ld\n", what, median, what, worst,
                what, static_cast<long>(failed));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: timeline_bench ADDR RECORDING_DATE(YYYY-MM-DD) CLICKS\n");
        return 2;
    }
    const QDate day = QDate::fromString(QString::fromUtf8(argv[2]), Qt::ISODate);
    const int clicks = std::atoi(argv[3]);

    CMirovanDlg dlg(nullptr, QString::fromUtf8(argv[1]));
    dlg.show();
    if (!QTest::qWaitForWindowExposed(&dlg)) return 1;
    NewPlaceWatch watch(dlg.Core());
    Child<QWidget>(dlg, "videoArea")->installEventFilter(&watch);

    Child<QPushButton>(dlg, "btnConnect")->click();
    Child<QDateEdit>(dlg, "m_dtStartDate")->setDate(day);
    Child<QDateEdit>(dlg, "m_dtEndDate")->setDate(day);
    Child<QTimeEdit>(dlg, "m_dtStartTime")->setTime(QTime(10, 0, 0));
    Child<QTimeEdit>(dlg, "m_dtEndTime")->setTime(QTime(10, 2, 0));
    Child<QPushButton>(dlg, "btnQuery")->click();
    auto* timeline = Child<CTimelineStrip>(dlg, "timeline");
    if (timeline->Model().Spans().empty()) {
        std::fprintf(stderr, "the device listed no recording at 10:00 on %s\n", argv[2]);
        return 1;
    }
    const int64_t recordingStart = timeline->Model().Spans().front().start;

    // The first click plays the recording; the ones measured only seek in it.
    auto clickAt = [&](int32_t offset) {
        QTest::mouseClick(
            timeline, Qt::LeftButton, {},
            QPoint(timeline->XOfMoment(recordingStart + offset), timeline->height() / 2));
    };
    clickAt(1);
    QTest::qWait(3000);
    Report("timeline_click", TimeSeeks(clicks, watch, clickAt));

    auto* slider = Child<QSlider>(dlg, "m_slider");
    Report("slider_release", TimeSeeks(clicks, watch, [&](int32_t offset) {
               slider->setValue(offset);
               dlg.OnNMReleasedcaptureSlider();
           }));
    if (const char* grab = std::getenv("TIMELINE_BENCH_GRAB")) dlg.grab().save(grab);
    dlg.reject();
    return 0;
}
