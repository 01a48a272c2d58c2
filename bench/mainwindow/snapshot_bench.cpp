// How long a snapshot of a 4K picture holds up the window's thread: the saver's call (copy of the
// picture, name taken) and the longest gap between the ticks of a 5 ms timer on that thread while
// the save runs, against the reference of the same run, encoding and writing the PNG on the
// window's thread as snapshots once did. Figures in milliseconds, medians over the rounds.
//   snapshot_bench [ROUNDS]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "mainwindow/snapshot_saver.h"
#include "playback/png_writer.h"

namespace {

// testsrc-like: gradients with some noise, so the PNG costs what a camera picture would.
RgbImage Picture() {
    RgbImage picture;
    picture.Allocate(3840, 2160);
    std::mt19937 random(1);
    for (int y = 0; y < picture.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(picture.pixels + size_t(y) * picture.stride);
        for (int x = 0; x < picture.width; ++x) {
            row[x] = 0xff000000u | uint32_t(x * 255 / 3840) << 16 | uint32_t(y * 255 / 2160) << 8 |
                     (random() & 0x1f);
        }
    }
    return picture;
}

RgbImage Copy(const RgbImage& from) {
    RgbImage to;
    to.Allocate(from.width, from.height);
    for (int y = 0; y < from.height; ++y) {
        std::memcpy(to.pixels + size_t(y) * to.stride, from.pixels + size_t(y) * from.stride,
                    size_t(from.width) * 4);
    }
    return to;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Mirovan");
    QDir().mkpath(folder);
    const RgbImage picture = Picture();

    std::vector<double> reference, call, stall, whole;
    CSnapshotSaver saver;
    for (int round = 0; round < rounds; ++round) {
        // Reference: the copy, the encoding and the writing all on this thread.
        QElapsedTimer clock;
        clock.start();
        std::string error;
        const RgbImage copy = Copy(picture);
        if (!WritePng((dir.path() + QStringLiteral("/reference.png")).toStdString(), copy, error)) {
            std::fprintf(stderr, "reference: %s\n", error.c_str());
            return 1;
        }
        reference.push_back(clock.nsecsElapsed() / 1e6);

        // The saver: this thread's share, and the longest its event loop went without a tick.
        QEventLoop loop;
        QElapsedTimer sinceTick;
        double longestGap = 0;
        QTimer ticks;
        ticks.setInterval(5);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        const auto done = QObject::connect(&saver, &CSnapshotSaver::Finished, &loop,
                                           [&](const QString&) { loop.quit(); });
        ticks.start();
        sinceTick.start();
        clock.restart();
        saver.SaveImage(Copy(picture), folder, "bench");
        call.push_back(clock.nsecsElapsed() / 1e6);
        loop.exec();
        whole.push_back(clock.nsecsElapsed() / 1e6);
        ticks.stop();
        QObject::disconnect(done);
        stall.push_back(longestGap);
    }
    std::printf("4K snapshot, medians of %d rounds (ms):\n", rounds);
    std::printf("  reference, encoded on the window's thread: thread held %8.1f\n",
                Median(reference));
    std::printf("  saver: call on the window's thread         %8.1f\n", Median(call));
    std::printf("  saver: longest gap between 5 ms ticks      %8.1f\n", Median(stall));
    std::printf("  saver: until the note came back            %8.1f\n", Median(whole));
    return 0;
}
