// Snapshots are encoded and written off the window's thread: the window goes on handling events
// while a large picture is saved, quick snapshots get names of their own, and a save still
// running when the saver goes (the window closes) is finished.
#include <QCoreApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "mainwindow/snapshot_saver.h"

namespace {

// A 4K picture of a gradient (a PNG of it takes a while to encode).
RgbImage LargePicture() {
    RgbImage picture;
    picture.Allocate(3840, 2160);
    for (int y = 0; y < picture.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(picture.pixels + size_t(y) * picture.stride);
        for (int x = 0; x < picture.width; ++x) {
            row[x] = 0xff000000u | uint32_t(x & 0xff) << 16 | uint32_t(y & 0xff) << 8 |
                     uint32_t((x ^ y) & 0xff);
        }
    }
    return picture;
}

QString Folder(const testing_support::TempDir& dir) {
    return QString::fromStdString((dir.path() / "Mirovan").string());
}

TEST(SnapshotSaver, EncodesOffTheWindowsThreadWhileItsEventsGoOn) {
    testing_support::TempDir dir("snapshot-thread");
    CSnapshotSaver saver;
    QSignalSpy finished(&saver, &CSnapshotSaver::Finished);
    // The worker holds the encoding until the window's thread has run a timer of its event loop:
    // were the save on the window's thread, the timer could not run first.
    std::promise<void> timerRan;
    std::shared_future<void> timerRanFuture = timerRan.get_future().share();
    std::vector<Qt::HANDLE> encodingThreads;
    std::vector<bool> timerHadRun;
    saver.SetBeforeEncode([&] {
        encodingThreads.push_back(QThread::currentThreadId());
        timerHadRun.push_back(timerRanFuture.wait_for(std::chrono::seconds(20)) ==
                              std::future_status::ready);
    });
    std::vector<std::string> order;
    QTimer::singleShot(0, [&] {
        order.push_back("timer");
        timerRan.set_value();
    });
    QObject::connect(&saver, &CSnapshotSaver::Finished,
                     [&](const QString&) { order.push_back("saved"); });

    saver.SaveImage(LargePicture(), Folder(dir), "Mirovan 2030-05-07 10-00-02.480");
    saver.SaveImage(LargePicture(), Folder(dir), "Mirovan 2030-05-07 10-00-02.480");
    EXPECT_TRUE(order.empty());  // nothing reported from inside the call
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 2; }, 60000));

    EXPECT_EQ(order, (std::vector<std::string>{"timer", "saved", "saved"}));
    ASSERT_EQ(encodingThreads.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(encodingThreads[i], QThread::currentThreadId());
        EXPECT_TRUE(timerHadRun[i]);
    }
    // Two files, named in the order taken, each the whole picture.
    const std::filesystem::path folder = dir.path() / "Mirovan";
    const std::string names[] = {"Mirovan 2030-05-07 10-00-02.480.png",
                                 "Mirovan 2030-05-07 10-00-02.480 (2).png"};
    for (size_t i = 0; i < 2; ++i) {
        const std::string shown = (folder / names[i]).string();
        EXPECT_EQ(finished[int(i)][0].toString(),
                  "Snapshot saved: " + QString::fromStdString(shown));
        const QImage image(QString::fromStdString(shown));
        EXPECT_EQ(image.size(), QSize(3840, 2160)) << names[i];
        EXPECT_EQ(image.pixel(300, 7) & 0xffffffu, 0x2c072bu) << names[i];
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator{}),
              2);
}

// The saver going away (with the window) waits for the save it began.
TEST(SnapshotSaver, GoingAwayFinishesThePendingSave) {
    testing_support::TempDir dir("snapshot-close");
    {
        CSnapshotSaver saver;
        saver.SaveImage(LargePicture(), Folder(dir), "closing");
    }
    const QImage image(QString::fromStdString((dir.path() / "Mirovan" / "closing.png").string()));
    EXPECT_EQ(image.size(), QSize(3840, 2160));
}

// A folder that cannot be made is reported at once, with no worker involved.
TEST(SnapshotSaver, AFolderThatCannotBeMadeIsReported) {
    testing_support::TempDir dir("snapshot-nofolder");
    const std::filesystem::path file = dir.path() / "a file";
    std::fclose(std::fopen(file.string().c_str(), "w"));
    CSnapshotSaver saver;
    QSignalSpy finished(&saver, &CSnapshotSaver::Finished);
    saver.SaveImage(LargePicture(), QString::fromStdString((file / "Mirovan").string()), "x");
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished[0][0].toString().startsWith("The snapshot was not saved: cannot make"));
}

}  // namespace
