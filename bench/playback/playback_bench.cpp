// Plays one recording from a device in the real main window, driven through its controls, and
// reports what playback cost: the delay from the first frame's arrival to its picture on the
// screen, the CPU time of the whole process, its peak resident memory, the pictures drawn among
// the frames received, and how far the playback clock is behind the device's time at the end.
//   playback_bench ADDR NAME_PREFIX SECONDS
#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "mainwindow/mirovan_dlg.h"

namespace {

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Notes when the video area's first repaint after the first frame has reached the screen: the
// moment the event loop is back after the paint.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(CMirovanCore& core) : core_(core) {}
    int64_t presented = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && presented == 0 &&
            core_.FirstDrawnFrameArrival() != 0) {
            QTimer::singleShot(0, this, [this] {
                if (presented == 0) presented = SteadyNowNs();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    CMirovanCore& core_;
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <typename T>
T* Child(QWidget& parent, const char* name) {
    return parent.findChild<T*>(QString::fromUtf8(name));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: playback_bench ADDR RECORDING_DATE(YYYY-MM-DD) SECONDS\n");
        return 2;
    }
    const QDate day = QDate::fromString(QString::fromUtf8(argv[2]), Qt::ISODate);
    const int seconds = std::atoi(argv[3]);

    CMirovanDlg dlg(nullptr, QString::fromUtf8(argv[1]));
    dlg.show();
    if (!QTest::qWaitForWindowExposed(&dlg)) return 1;
    QWidget* area = Child<QWidget>(dlg, "videoArea");
    PaintWatch watch(dlg.Core());
    area->installEventFilter(&watch);

    Child<QPushButton>(dlg, "btnConnect")->click();
    Child<QDateEdit>(dlg, "m_dtStartDate")->setDate(day);
    Child<QDateEdit>(dlg, "m_dtEndDate")->setDate(day);
    Child<QPushButton>(dlg, "btnQuery")->click();
    auto* list = Child<QTableWidget>(dlg, "m_listRecords");
    if (list->rowCount() < 1) {
        std::fprintf(stderr, "the device listed no recording on %s\n", argv[2]);
        return 1;
    }
    list->selectRow(0);
    Child<QPushButton>(dlg, "btnPlay")->click();
    QTest::qWait(seconds * 1000);
    // The device sends each frame at its time from the first frame on, so its time now is the
    // time since the first frame arrived; the playback clock is the last decoded frame's time.
    CMirovanCore& core = dlg.Core();
    const double deviceMs = (SteadyNowNs() - core.FirstFrameArrival()) / 1e6;
    const double clockMs = static_cast<double>(core.m_nCurTime - core.m_nStartTime);
    const int64_t frames = core.VideoFrames(), drawn = core.PicturesDrawn();
    if (const char* grab = std::getenv("PLAYBACK_BENCH_GRAB"))
        dlg.grab().save(QString::fromUtf8(grab));
    Child<QPushButton>(dlg, "btnStop")->click();
    dlg.reject();  // closing ends playback work: threads stopped and joined

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const int64_t arrival = dlg.Core().FirstFrameArrival();
    const int64_t drawnArrival = dlg.Core().FirstDrawnFrameArrival();
    std::printf("area %dx%d\n", area->width(), area->height());
    std::printf("cpu_seconds %.3f\n", CpuSeconds());
    std::printf("first_picture_ms %.1f\n",
                arrival && watch.presented ? (watch.presented - arrival) / 1e6 : -1.0);
    std::printf("drawn_frame_ms %.1f\n",
                drawnArrival && watch.presented ? (watch.presented - drawnArrival) / 1e6 : -1.0);
    std::printf("frames %lld\ndrawn %lld\n", static_cast<long long>(frames),
                static_cast<long long>(drawn));
    std::printf("clock_behind_device_ms %.0f\n", deviceMs - clockMs);
    std::printf("peak_rss_mb %.1f\n", usage.ru_maxrss / 1024.0);
    return 0;
}
