// Plays a recording of white flashes with a beep at the same instants in the real main window,
// with sound going to a private PulseAudio server, and measures at the outputs how far each
// beep is heard from its flash being seen: the flash when the video area's repaint showing it
// is done, the beep when the null sink's monitor hands over its first loud sample (the capture
// adds its own few milliseconds, so sound reads that much later than it is).
//   av_offset_bench ADDR RECORDING_DATE ROW SECONDS
// Prints one line per flash ("offset_ms <sound minus picture>") and a summary.
#include <QApplication>
#include <QDateEdit>
#include <QEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "mainwindow/mirovan_dlg.h"
#include "playback/video_render.h"
#include "pulse_null_sink.h"

namespace {

using testing_support::PulseCapture;
using testing_support::PulseNullSink;

constexpr int kCaptureRate = 48000;
constexpr int kLoud = 300;                // a beep sample (the quiet parts are digital silence)
constexpr int kQuietBeforeOnsetMs = 300;  // an onset follows this much quiet
constexpr int kPairingWindowMs = 500;

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Notes when a repaint of the video area that shows a flash is done (the event loop is back
// after the paint), for each flash: the first white picture after a dark one.
class FlashWatch : public QObject {
public:
    explicit FlashWatch(IVideoTarget& area) : area_(area) {}
    std::vector<int64_t> flashes;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        bool white = false;
        area_.Frames().WithLatest([&](const RgbImage& image) {
            const uint8_t* row =
                image.pixels + static_cast<size_t>(image.height / 2) * image.stride;
            const uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[image.width / 2];
            white = (pixel & 0xff) > 220 && ((pixel >> 8) & 0xff) > 220;
        });
        if (white && !white_) {
            QTimer::singleShot(0, this, [this] { flashes.push_back(SteadyNowNs()); });
        }
        white_ = white;
        return false;
    }

private:
    IVideoTarget& area_;
    bool white_ = false;
};

// Steady-clock times of the beep onsets in a capture: a read's last sample was handed over
// when the read returned; the samples before it came 1/rate apart.
std::vector<int64_t> BeepOnsets(PulseCapture& capture) {
    const auto samples = capture.Samples();
    const auto reads = capture.Reads();
    std::vector<int64_t> onsets;
    size_t quiet = 0;
    size_t read = 0;
    const size_t quietNeeded = kCaptureRate * kQuietBeforeOnsetMs / 1000;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int{samples[i]}) < kLoud) {
            ++quiet;
            continue;
        }
        if (quiet >= quietNeeded) {
            while (read < reads.size() && reads[read].totalSamples <= i) ++read;
            if (read == reads.size()) break;
            const auto behind = static_cast<int64_t>(reads[read].totalSamples - 1 - i);
            onsets.push_back(reads[read].endNs - behind * 1'000'000'000 / kCaptureRate);
        }
        quiet = 0;
    }
    return onsets;
}

template <typename T>
T* Child(QWidget& parent, const char* name) {
    return parent.findChild<T*>(QString::fromUtf8(name));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: av_offset_bench ADDR RECORDING_DATE ROW SECONDS\n");
        return 2;
    }
    char folder[] = "/tmp/mirovan-av-offset-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_CONFIG_HOME", folder, 1);  // the window's settings: the defaults
    PulseNullSink pulse(std::filesystem::path(folder) / "pulse");  // before Qt asks for devices
    if (!pulse.Ready()) {
        std::fprintf(stderr, "PulseAudio did not start:\n%s\n", pulse.Log().c_str());
        return 1;
    }
    QApplication app(argc, argv);
    const QDate day = QDate::fromString(QString::fromUtf8(argv[2]), Qt::ISODate);
    const int row = std::atoi(argv[3]);
    const int seconds = std::atoi(argv[4]);

    CMirovanDlg dlg(nullptr, QString::fromUtf8(argv[1]));
    dlg.show();
    if (!QTest::qWaitForWindowExposed(&dlg)) {
        std::fprintf(stderr, "the window did not show\n");
        return 1;
    }
    auto* area = Child<QWidget>(dlg, "videoArea");
    FlashWatch watch(*dynamic_cast<IVideoTarget*>(area));
    area->installEventFilter(&watch);

    Child<QPushButton>(dlg, "btnConnect")->click();
    Child<QDateEdit>(dlg, "m_dtStartDate")->setDate(day);
    Child<QDateEdit>(dlg, "m_dtEndDate")->setDate(day);
    Child<QPushButton>(dlg, "btnQuery")->click();
    auto* list = Child<QTableWidget>(dlg, "m_listRecords");
    if (list->rowCount() <= row) {
        std::fprintf(stderr, "the device listed no recording %d on %s\n", row, argv[2]);
        return 1;
    }
    PulseCapture capture(pulse, kCaptureRate);
    list->selectRow(row);
    Child<QPushButton>(dlg, "btnPlay")->click();
    QTest::qWait(seconds * 1000);
    Child<QPushButton>(dlg, "btnStop")->click();
    QTest::qWait(300);
    capture.Stop();
    const auto& stats = dlg.Core().Sound().Statistics();
    std::printf("frames decoded %lld broken %lld dropped_for_latency %lld\n",
                static_cast<long long>(stats.decoded), static_cast<long long>(stats.broken),
                static_cast<long long>(stats.overflowed));
    dlg.reject();

    const std::vector<int64_t> beeps = BeepOnsets(capture);
    std::vector<double> offsets;
    for (int64_t flash : watch.flashes) {
        const auto nearest = std::min_element(
            beeps.begin(), beeps.end(),
            [&](int64_t a, int64_t b) { return std::llabs(a - flash) < std::llabs(b - flash); });
        if (nearest == beeps.end()) continue;
        const double offsetMs = (*nearest - flash) / 1e6;
        if (std::abs(offsetMs) > kPairingWindowMs) continue;
        offsets.push_back(offsetMs);
        std::printf("offset_ms %.1f\n", offsetMs);
    }
    std::printf("flashes %zu beeps %zu pairs %zu\n", watch.flashes.size(), beeps.size(),
                offsets.size());
    if (!offsets.empty()) {
        std::vector<double> sorted = offsets;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        const double worst =
            std::abs(sorted.front()) > std::abs(sorted.back()) ? sorted.front() : sorted.back();
        std::printf("summary median %.1f min %.1f max %.1f worst %.1f\n", median, sorted.front(),
                    sorted.back(), worst);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
