// The main window driven through its controls against the simulated device: connect, query,
// play with the known picture in the video area, the clock, seek on release, stop.
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QTableWidget>
#include <QWheelEvent>

#include <QStyleOptionSlider>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <sstream>

#include "download/download_dlg.h"
#include "gui_helpers.h"
#include "mainwindow/mirovan_dlg.h"
#include "mainwindow/snapshot_saver.h"
#include "mainwindow/video_area.h"
#include "playback_fixture.h"

namespace {

// Counts the repaints of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

class WindowSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dlg = std::make_unique<CMirovanDlg>();
        ASSERT_TRUE(ShowActive(*dlg));
        VideoArea().installEventFilter(&paintCounter);
    }
    void TearDown() override { dlg.reset(); }
    int PresentedFrames() const { return paintCounter.paints; }

    std::unique_ptr<DeviceSim> StartQuadrantSim() {
        logDir.emplace("window-session");
        logFile = logDir->path() / "sim.log";
        std::string error;
        EXPECT_TRUE(log.Open(logFile, error)) << error;
        SimOptions options;
        options.recordings = QuadrantRecordings();
        return StartSim(options, log, QuadrantRecordings());
    }
    std::string Log() {
        std::ifstream in(logFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The positions of the seeks the device was sent, in order.
    std::vector<int> SeekPositions() {
        static const std::regex kSeek(R"re("type":259.*"position":(-?\d+))re");
        std::vector<int> positions;
        std::istringstream lines(Log());
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (std::regex_search(line, match, kSeek)) positions.push_back(std::stoi(match[1]));
        }
        return positions;
    }
    void ConnectQueryAndPlayFirst() {
        Child<QLineEdit>(*dlg, "editIp")->setText("127.0.0.1");
        Click("btnConnect");
        for (const char* picker : {"m_dtStartDate", "m_dtEndDate"}) {
            Child<QDateEdit>(*dlg, picker)->setDate(QDate(2030, 5, 7));
        }
        Click("btnQuery");
        Child<QTableWidget>(*dlg, "m_listRecords")->selectRow(0);
        Click("btnPlay");
    }
    void Click(const char* button) { ClickButton(*dlg, button); }
    QWidget& VideoArea() { return *Child<QWidget>(*dlg, "videoArea"); }
    bool VideoShowsKnownPicture() {
        const QImage image = VideoArea().grab().toImage();
        return ShowsQuadrants(image.width(), image.height(),
                              [&](int x, int y) { return image.pixel(x, y) & 0xffffffu; });
    }

    PaintCounter paintCounter;
    std::unique_ptr<CMirovanDlg> dlg;
    std::optional<testing_support::TempDir> logDir;  // outlives the log that writes into it
    MessageLog log;
    std::filesystem::path logFile;
};

TEST_F(WindowSessionTest, ConnectQueryPlaySeekStop) {
    auto sim = StartQuadrantSim();
    Child<QLineEdit>(*dlg, "editIp")->setText("127.0.0.1");
    Click("btnConnect");
    ASSERT_TRUE(IsConnected(dlg->Core().m_sockStream.load()));

    for (const char* picker : {"m_dtStartDate", "m_dtEndDate"}) {
        Child<QDateEdit>(*dlg, picker)->setDate(QDate(2030, 5, 7));
    }
    Click("btnQuery");
    auto* list = Child<QTableWidget>(*dlg, "m_listRecords");
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->item(1, 0)->text(), "2");
    EXPECT_EQ(list->item(0, 1)->text(), kQuadH264Name);

    list->selectRow(0);
    Click("btnPlay");
    EXPECT_TRUE(QTest::qWaitFor([&] { return VideoShowsKnownPicture(); }, 5000));
    auto* slider = Child<QSlider>(*dlg, "m_slider");
    EXPECT_EQ(slider->maximum(), 4);
    EXPECT_EQ(Child<QLabel>(*dlg, "m_staticTotal")->text(), "/  00:00:04");
    EXPECT_TRUE(QTest::qWaitFor([&] { return slider->value() >= 2; }, 5000));
    EXPECT_EQ(Child<QLabel>(*dlg, "m_staticTime")->text(),
              QString::asprintf("00:00:%02d", slider->value()));
    if (const char* binDir = std::getenv("MIROVAN_BIN_DIR")) {
        dlg->grab().save(QString::fromUtf8(binDir) + "/../playing.png");
    }

    // A click on the groove moves the slider; its release seeks to where the slider stands.
    Click("btnPause");
    QTest::mouseClick(slider, Qt::LeftButton, {},
                      QPoint(slider->width() / 10, slider->height() / 2));
    QTest::qWait(50);
    const std::string seek = "\"position\":" + std::to_string(slider->value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Log().find("\"type\":259") != std::string::npos; }));
    EXPECT_NE(Log().find(seek, Log().find("\"type\":259")), std::string::npos) << seek;

    Click("btnStop");
    EXPECT_EQ(dlg->Core().m_nPlayState, 0);

    // The H.265 recording: its frames keep repainting the area with the same known picture.
    list->clearSelection();
    list->selectRow(1);
    const int presentedBefore = PresentedFrames();
    Click("btnPlay");
    EXPECT_TRUE(QTest::qWaitFor([&] { return PresentedFrames() > presentedBefore + 5; }, 5000));
    EXPECT_TRUE(VideoShowsKnownPicture());
    EXPECT_EQ(Child<QLabel>(*dlg, "m_staticTotal")->text(), "/  00:00:04");
    Click("btnStop");
}

TEST_F(WindowSessionTest, MessagesNameWhatToDo) {
    QStringList shown;
    Child<QLineEdit>(*dlg, "editIp")->setText("127.0.0.1");  // nothing listens here
    CloseNextMessageBox(shown);
    Click("btnConnect");
    CloseNextMessageBox(shown);
    Click("btnQuery");
    EXPECT_EQ(shown, QStringList({QString::fromUtf8("Mirovan: Unable to connect, please confirm IP "
                                                    "address ！"),
                                  QString::fromUtf8("Mirovan: Please connect to the target device "
                                                    "first ！")}));

    auto sim = StartQuadrantSim();
    Click("btnConnect");
    shown.clear();
    CloseNextMessageBox(shown);
    Click("btnPlay");
    EXPECT_EQ(shown, QStringList({"prompt: Please select at least one item"}));
}

// Download opens the download dialog with the recordings of the last query; a ticked one is
// fetched over the session's connections into the chosen folder.
TEST_F(WindowSessionTest, DownloadButtonFetchesThroughTheDialog) {
    auto sim = StartQuadrantSim();
    Click("btnDownload");  // no records yet: nothing opens
    auto* download = dlg->findChild<CDownloadDlg*>("downloadDialog");
    ASSERT_NE(download, nullptr);
    EXPECT_FALSE(download->isVisible());

    Child<QLineEdit>(*dlg, "editIp")->setText("127.0.0.1");
    Click("btnConnect");
    for (const char* picker : {"m_dtStartDate", "m_dtEndDate"}) {
        Child<QDateEdit>(*dlg, picker)->setDate(QDate(2030, 5, 7));
    }
    Click("btnQuery");
    Click("btnDownload");
    ASSERT_TRUE(download->isVisible());
    auto* files = Child<QTableWidget>(*download, "fileList");
    ASSERT_EQ(files->rowCount(), 2);
    EXPECT_EQ(files->item(1, 2)->text(), kQuadH265Name);

    testing_support::TempDir folder{"window-download"};
    download->Core().SetSavePath(folder.string());
    files->item(1, 0)->setCheckState(Qt::Checked);
    QTest::mouseClick(Child<QPushButton>(*download, "start"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return files->item(1, 4) && files->item(1, 4)->text() == "Download completed"; },
        15000));
    const auto mp4 = folder / "2030-05-07 11_00_00 - 2030-05-07 11_00_04 H265.mp4";
    EXPECT_EQ(testing_support::RunCommand("ffmpeg -v error -i " + testing_support::Quote(mp4) +
                                          " -f null -")
                  .exitCode,
              0);
    if (const char* binDir = std::getenv("MIROVAN_BIN_DIR")) {
        download->grab().save(QString::fromUtf8(binDir) + "/../download.png");
    }
}

// The centre of the slider's handle where it stands now.
QPoint HandleCentre(QSlider& slider) {
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    option.upsideDown = slider.invertedAppearance();
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    return slider.style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider)
        .center();
}

// While the user holds the handle the clock leaves it, and the elapsed text shows where the
// handle stands; the release seeks to where the user let go, however long the handle was held.
TEST_F(WindowSessionTest, HeldSliderStaysWhereTheUserPutIt) {
    auto sim = StartQuadrantSim();
    ConnectQueryAndPlayFirst();
    auto* slider = Child<QSlider>(*dlg, "m_slider");
    auto* elapsed = Child<QLabel>(*dlg, "m_staticTime");
    ASSERT_TRUE(QTest::qWaitFor([&] { return slider->value() >= 1; }, 5000));
    QTest::mousePress(slider, Qt::LeftButton, {}, HandleCentre(*slider));
    ASSERT_TRUE(slider->isSliderDown());
    QTest::mouseMove(slider, QPoint(1, slider->height() / 2));
    ASSERT_EQ(slider->sliderPosition(), 0);
    QTest::qWait(1500);  // the clock moves on by at least a second meanwhile
    EXPECT_EQ(slider->sliderPosition(), 0);
    EXPECT_EQ(elapsed->text(), "00:00:00");
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(1, slider->height() / 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !SeekPositions().empty(); }, 5000));
    EXPECT_EQ(SeekPositions(), std::vector<int>{0});
    Click("btnStop");
}

// A record name its column cuts shows whole in its tooltip; a cell that shows all has none.
TEST_F(WindowSessionTest, CutRecordNamesShowWholeInTheirTooltips) {
    const std::string longName(kFileNameSize - 1, 'W');
    std::vector<uint8_t> body(4 + 2 * kFileNameSize, 0);
    PutLe32(body.data(), 2);
    std::memcpy(body.data() + 4, "short", 5);
    std::memcpy(body.data() + 4 + kFileNameSize, longName.data(), longName.size());
    dlg->Core().FillRecordList(body);
    auto* list = Child<QTableWidget>(*dlg, "m_listRecords");
    auto tip = [&](int row, int column) {
        return ToolTipAt(*list, list->visualItemRect(list->item(row, column)));
    };
    EXPECT_EQ(tip(0, 1), QString());
    EXPECT_EQ(tip(0, 0), QString());
    EXPECT_EQ(tip(1, 1), QString::fromStdString(longName));
}

// The selection shows only while the list has the focus; the marked row stands in otherwise.
TEST_F(WindowSessionTest, MarkedRowShowsWhileTheListHasNoFocus) {
    std::vector<uint8_t> body(4 + 2 * kFileNameSize, 0);
    PutLe32(body.data(), 2);
    std::memcpy(body.data() + 4, "first", 5);
    std::memcpy(body.data() + 4 + kFileNameSize, "second", 6);
    dlg->Core().FillRecordList(body);
    auto* list = Child<QTableWidget>(*dlg, "m_listRecords");
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    list->setFocus();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1, 1)).center());
    EXPECT_EQ(list->currentRow(), 1);
    Child<QLineEdit>(*dlg, "editIp")->setFocus();
    QTest::qWait(20);
    EXPECT_EQ(list->palette().color(QPalette::Inactive, QPalette::Highlight),
              list->palette().color(QPalette::Inactive, QPalette::Base));
    EXPECT_NE(list->item(1, 0)->background().style(), Qt::NoBrush);
    list->setFocus();
    QTest::qWait(20);
    EXPECT_EQ(list->item(1, 0)->background().style(), Qt::NoBrush);
}

// Whether the video area shows one colour all over: its centre and near its four corners.
bool AreaIsAll(QWidget& area, const Rgb& colour) {
    const QImage image = area.grab().toImage();
    for (const double fx : {0.1, 0.5, 0.9}) {
        for (const double fy : {0.1, 0.5, 0.9}) {
            const QRgb p = image.pixel(int(fx * image.width()), int(fy * image.height()));
            if (std::abs(qRed(p) - colour.r) > 40 || std::abs(qGreen(p) - colour.g) > 40 ||
                std::abs(qBlue(p) - colour.b) > 40) {
                return false;
            }
        }
    }
    return true;
}

// Ctrl+wheel zooms at the pointer, from the full-resolution picture: 4x over a quadrant's centre
// shows that quadrant's colour all over, also while the stream is paused; 0 shows all again.
// Fitted to its shape, the picture has black bars beside it.
TEST_F(WindowSessionTest, ZoomShowsTheQuadrantUnderThePointer) {
    auto sim = StartQuadrantSim();
    ConnectQueryAndPlayFirst();
    ASSERT_TRUE(QTest::qWaitFor([&] { return VideoShowsKnownPicture(); }, 5000));
    Click("btnPause");
    QWidget& area = VideoArea();
    auto* list = Child<QTableWidget>(*dlg, "m_listRecords");
    for (int q = 0; q < 4; ++q) {
        const QPointF at((q % 2 * 2 + 1) * area.width() / 4.0,
                         (q / 2 * 2 + 1) * area.height() / 4.0);
        for (int notch = 0; notch < 8; ++notch) {  // 8 notches are 4x
            QWheelEvent wheel(at, area.mapToGlobal(at), {}, {0, 120}, Qt::NoButton,
                              Qt::ControlModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&area, &wheel);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return AreaIsAll(area, kQuadrantColours[q]); }, 3000))
            << "quadrant " << q;
        QTest::keyClick(list, Qt::Key_0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return VideoShowsKnownPicture(); }, 3000))
            << "after quadrant " << q;
    }

    // Fitted (full screen), the 4:3 picture keeps its shape in the wider area: black bars at the
    // sides, the quadrants between them.
    auto* video = Child<CVideoArea>(*dlg, "videoArea");
    ASSERT_GT(video->width() * 3, video->height() * 4);
    video->SetFitToAspect(true);
    const int barWidth = (video->width() - video->height() * 4 / 3) / 2;
    const auto fitted = [&] {
        const QImage image = video->grab().toImage();
        const QImage picture =
            image.copy(barWidth + 2, 0, image.width() - 2 * barWidth - 4, image.height());
        return (image.pixel(barWidth / 2, image.height() / 2) & 0xffffffu) == 0 &&
               (image.pixel(image.width() - barWidth / 2, image.height() / 2) & 0xffffffu) == 0 &&
               ShowsQuadrants(picture.width(), picture.height(),
                              [&](int x, int y) { return picture.pixel(x, y) & 0xffffffu; });
    };
    EXPECT_TRUE(QTest::qWaitFor(fitted, 3000));
    Click("btnStop");
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// S and the video's context menu save the picture shown at its decoded size and without the
// zoom into Pictures/Mirovan, named after the picture's time in the recording, never replacing a
// file, and a note says where it went. An S typed into the address field is the field's.
TEST_F(WindowSessionTest, SnapshotKeySavesTheDecodedPicture) {
    namespace fs = std::filesystem;
    testing_support::TempDir home("snapshot-home");
    ScopedEnv homeEnv("HOME", home.string());
    ScopedEnv configEnv("XDG_CONFIG_HOME", (home / ".config").string());
    auto sim = StartQuadrantSim();
    ConnectQueryAndPlayFirst();
    ASSERT_TRUE(QTest::qWaitFor([&] { return VideoShowsKnownPicture(); }, 5000));
    Click("btnPause");
    QTest::qWait(500);  // the frames already sent arrive and are drawn
    auto* list = Child<QTableWidget>(*dlg, "m_listRecords");
    QTest::keyClick(list, Qt::Key_Plus);
    QTest::keyClick(Child<QLineEdit>(*dlg, "editIp"), Qt::Key_S);
    QTest::keyClick(list, Qt::Key_S);
    // The same picture again, from the video's context menu, which keeps the window's items.
    WhenShown([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
              [](QWidget* widget) {
                  auto* menu = static_cast<QMenu*>(widget);
                  const QList<QAction*> actions = menu->actions();
                  ASSERT_GE(actions.size(), 3);
                  EXPECT_EQ(actions.front()->objectName(), "actionSnapshot");
                  EXPECT_EQ(actions.back()->text(), Utf8("关于 Mirovan(&A)..."));
                  menu->setActiveAction(actions.front());
                  QTest::keyClick(menu, Qt::Key_Return);
              });
    const QPoint pos(20, 20);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, pos, VideoArea().mapToGlobal(pos));
    QApplication::sendEvent(&VideoArea(), &rightClick);
    // The files are written on the saver's worker.
    dlg->findChild<CSnapshotSaver*>("snapshotSaver")->WaitForPending();

    const fs::path folder = home / "Pictures" / "Mirovan";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    static const std::regex kName(R"(Mirovan 2030-05-07 10-00-0[0-4]\.\d{3}\.png)");
    EXPECT_TRUE(std::regex_match(names[1], kName)) << names[1];
    EXPECT_EQ(names[0], names[1].substr(0, names[1].size() - 4) + " (2).png");
    for (const std::string& name : names) {
        const QImage image(QString::fromStdString((folder / name).string()));
        ASSERT_EQ(image.size(), QSize(320, 240)) << name;
        std::string detail;
        EXPECT_TRUE(ShowsQuadrants(
            320, 240, [&](int x, int y) { return image.pixel(x, y) & 0xffffffu; }, &detail))
            << name << ": " << detail;
    }
    // The last note, for the second snapshot, comes back from the worker.
    auto* note = Child<QLabel>(VideoArea(), "videoNote");
    const QString second = QString::fromStdString((folder / names[0]).string());
    EXPECT_TRUE(QTest::qWaitFor([&] { return note->text().contains(second); }))
        << note->text().toStdString();
    EXPECT_TRUE(note->isVisible());
    if (const char* binDir = std::getenv("MIROVAN_BIN_DIR")) {
        dlg->grab().save(QString::fromUtf8(binDir) + "/../snapshot-note.png");
    }
    Click("btnStop");
}

// Closing the window with a snapshot still being encoded finishes it: the worker is held until
// the window closes, and the file is whole once the window has gone.
TEST_F(WindowSessionTest, ClosingTheWindowFinishesAPendingSnapshot) {
    namespace fs = std::filesystem;
    testing_support::TempDir home("snapshot-close-home");
    ScopedEnv homeEnv("HOME", home.string());
    ScopedEnv configEnv("XDG_CONFIG_HOME", (home / ".config").string());
    auto sim = StartQuadrantSim();
    ConnectQueryAndPlayFirst();
    ASSERT_TRUE(QTest::qWaitFor([&] { return VideoShowsKnownPicture(); }, 5000));
    std::promise<void> closing;
    std::shared_future<void> closingFuture = closing.get_future().share();
    dlg->findChild<CSnapshotSaver*>("snapshotSaver")->SetBeforeEncode([closingFuture] {
        closingFuture.wait_for(std::chrono::seconds(20));
    });
    auto* list = Child<QTableWidget>(*dlg, "m_listRecords");
    QObject::connect(dlg.get(), &QDialog::finished, [&closing] { closing.set_value(); });
    QTest::keyClick(list, Qt::Key_S);
    dlg->close();
    dlg.reset();

    const fs::path folder = home / "Pictures" / "Mirovan";
    std::vector<fs::path> files(fs::directory_iterator(folder), fs::directory_iterator{});
    ASSERT_EQ(files.size(), 1u);
    const QImage image(QString::fromStdString(files[0].string()));
    EXPECT_EQ(image.size(), QSize(320, 240)) << files[0];
}

}  // namespace
