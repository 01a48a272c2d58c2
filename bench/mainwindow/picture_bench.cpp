// Plays one recording from a device with the real main window's video area alone on the whole
// screen, the picture fitted with black bars as in full screen, optionally zoomed, and reports
// the CPU time of the whole process and how many pictures it painted.
//   picture_bench ADDR RECORDING_DATE(YYYY-MM-DD) SECONDS ZOOM_KEY_PRESSES
// Each zoom key press is a factor of the square root of 2: 4 presses are 4x.
#include <QApplication>
#include <QDateEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "mainwindow/mirovan_dlg.h"
#include "mainwindow/video_area.h"

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the repaints of the video area: the pictures that reached the screen.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

template <typename T>
T* Child(QWidget& parent, const char* name) {
    return parent.findChild<T*>(QString::fromUtf8(name));
}

// The video area taken out of the window onto the whole screen, fitted: what full screen shows.
// Without a window manager (Xvfb) full screen is the screen's geometry, set here.
void ShowAloneOnTheScreen(CVideoArea& area) {
    area.setParent(nullptr, Qt::Window | Qt::FramelessWindowHint);
    area.SetFitToAspect(true);
    area.setGeometry(QGuiApplication::primaryScreen()->geometry());
    area.showFullScreen();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: picture_bench ADDR RECORDING_DATE SECONDS ZOOM_PRESSES\n");
        return 2;
    }
    const QDate day = QDate::fromString(QString::fromUtf8(argv[2]), Qt::ISODate);
    const int seconds = std::atoi(argv[3]);
    const int zoomPresses = std::atoi(argv[4]);

    CMirovanDlg dlg(nullptr, QString::fromUtf8(argv[1]));
    dlg.show();
    if (!QTest::qWaitForWindowExposed(&dlg)) return 1;
    auto* area = Child<CVideoArea>(dlg, "videoArea");
    ShowAloneOnTheScreen(*area);
    if (!QTest::qWaitForWindowExposed(area)) return 1;
    for (int press = 0; press < zoomPresses; ++press) area->ZoomIn();
    PaintCounter painted;
    area->installEventFilter(&painted);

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
    if (const char* grab = std::getenv("PICTURE_BENCH_GRAB")) {
        area->grab().save(QString::fromUtf8(grab));
    }
    Child<QPushButton>(dlg, "btnStop")->click();
    dlg.reject();  // closing ends playback work: threads stopped and joined

    std::printf("area %dx%d\n", area->width(), area->height());
    std::printf("zoom %.2f\n", area->ZoomFactor());
    std::printf("cpu_seconds %.3f\n", CpuSeconds());
    std::printf("pictures_painted %d\n", painted.paints);
    delete area;  // taken out of the window, so no longer the window's to delete
    return 0;
}
