// Reviewing footage in the real window against the simulated device: the keys, the timeline,
// full screen, a window that grows, and what the window remembers.
#include <QCompleter>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QStringListModel>
#include <QTableWidget>
#include <QTimeEdit>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "download/download_dlg.h"
#include "download/export_dlg.h"
#include "gui_helpers.h"
#include "link/calendar.h"
#include "mainwindow/mirovan_dlg.h"
#include "mainwindow/timeline_strip.h"
#include "playback_fixture.h"

namespace {

// Two 30-second recordings a minute apart on 8 May 2030, 10:00:00 and 10:01:00, with a key frame
// every 2 seconds, so a seek lands where it was asked.
std::filesystem::path ReviewRecordings() {
    static const std::filesystem::path dir = [] {
        namespace fs = std::filesystem;
        const fs::path clip = testing_support::Fixture(
            "review_h264.mp4",
            "-f lavfi -i testsrc2=s=160x120:r=25:d=30 -c:v libx264 -preset ultrafast -g 50 "
            "-keyint_min 50 -sc_threshold 0 -bf 0 -pix_fmt yuv420p");
        fs::path target = testing_support::FixtureDir() / "review-recordings";
        if (fs::exists(target)) return target;
        fs::path partial = target;
        partial += ".part" + std::to_string(getpid());
        fs::create_directories(partial);
        fs::copy_file(clip, partial / "2030-05-08 10-00-00 a.mp4");
        fs::copy_file(clip, partial / "2030-05-08 10-01-00 b.mp4");
        std::error_code taken;
        fs::rename(partial, target, taken);
        if (taken) fs::remove_all(partial);
        return target;
    }();
    return dir;
}

int64_t At(int hour, int minute, int second) {
    return *NormalisedLocalCalendarSeconds(CalendarTime{2030, 5, 8, hour, minute, second});
}

class ReviewTest : public ::testing::Test {
protected:
    void SetUp() override { OpenWindow(); }
    void TearDown() override { dlg.reset(); }
    void OpenWindow() {
        dlg = std::make_unique<CMirovanDlg>();
        ASSERT_TRUE(ShowActive(*dlg));
    }

    std::unique_ptr<DeviceSim> StartReviewSim() {
        logDir.emplace("window-review");
        logFile = logDir->path() / "sim.log";
        std::string error;
        EXPECT_TRUE(log.Open(logFile, error)) << error;
        SimOptions options;
        options.recordings = ReviewRecordings();
        return StartSim(options, log, ReviewRecordings());
    }
    // The commands of one type the device was sent, as (file name, position), in order.
    std::vector<std::pair<std::string, int>> Sent(int type) {
        const std::regex command("\"type\":" + std::to_string(type) +
                                 R"re(.*"file_name":"([^"]*)".*"position":(-?\d+))re");
        std::ifstream in(logFile);
        std::vector<std::pair<std::string, int>> sent;
        for (std::string line; std::getline(in, line);) {
            std::smatch match;
            if (std::regex_search(line, match, command)) {
                sent.emplace_back(match[1], std::stoi(match[2]));
            }
        }
        return sent;
    }
    // Connects and queries 8 May 2030 from `startTime` (10:00:00 unless told) to `endTime`.
    void ConnectAndQuery(QTime endTime, QTime startTime = QTime(10, 0, 0)) {
        Child<QLineEdit>(*dlg, "editIp")->setText("127.0.0.1");
        Click("btnConnect");
        for (const char* picker : {"m_dtStartDate", "m_dtEndDate"}) {
            Child<QDateEdit>(*dlg, picker)->setDate(QDate(2030, 5, 8));
        }
        Child<QTimeEdit>(*dlg, "m_dtStartTime")->setTime(startTime);
        Child<QTimeEdit>(*dlg, "m_dtEndTime")->setTime(endTime);
        Click("btnQuery");
        ASSERT_EQ(Child<QTableWidget>(*dlg, "m_listRecords")->rowCount(), 2);
    }
    void Click(const char* button) { ClickButton(*dlg, button); }
    void Key(Qt::Key key) { PressWindowKey(*dlg, key); }
    QString Elapsed() { return Child<QLabel>(*dlg, "m_staticTime")->text(); }
    QWidget& VideoArea() { return *Child<QWidget>(*dlg, "videoArea"); }
    CTimelineStrip& Timeline() { return *Child<CTimelineStrip>(*dlg, "timeline"); }
    QString RowName(int row) {
        return Child<QTableWidget>(*dlg, "m_listRecords")->item(row, 1)->text();
    }
    static void Shot(QWidget& widget, const char* name) {
        if (const char* dir = std::getenv("MIROVAN_SHOT_DIR")) {
            widget.grab().save(QString::fromUtf8(dir) + "/" + name);
        }
    }

    std::unique_ptr<CMirovanDlg> dlg;
    std::optional<testing_support::TempDir> logDir;
    MessageLog log;
    std::filesystem::path logFile;
};

TEST_F(ReviewTest, KeysDrivePlaybackAndFullScreen) {
    auto sim = StartReviewSim();
    ConnectAndQuery(QTime(10, 2, 0));
    Child<QTableWidget>(*dlg, "m_listRecords")->selectRow(0);

    Key(Qt::Key_Space);  // nothing plays: Play
    ASSERT_EQ(dlg->Core().m_nPlayState, 1);
    auto* slider = Child<QSlider>(*dlg, "m_slider");
    ASSERT_TRUE(QTest::qWaitFor([&] { return slider->value() >= 2; }, 10000));

    // Keys typed into a picker stay there.
    auto* picker = Child<QTimeEdit>(*dlg, "m_dtEndTime");
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Right);
    EXPECT_TRUE(Sent(MSG_SEEK).empty());

    const int position = slider->value();
    Key(Qt::Key_Right);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Sent(MSG_SEEK).empty(); }, 5000));
    EXPECT_EQ(Sent(MSG_SEEK).back().second, position + 10);

    // F: the video alone fills the screen; Escape brings it back and leaves the window open.
    const QRect place = dlg->geometry();
    QWidget& video = VideoArea();
    Key(Qt::Key_F);
    const QSize screen = dlg->screen()->geometry().size();
    EXPECT_TRUE(QTest::qWaitFor([&] { return video.size() == screen; }, 3000))
        << video.width() << "x" << video.height();
    EXPECT_NE(video.window(), dlg.get());
    // The keys act there too: ] and [ step the speed, shown over the video.
    auto* badge = Child<QLabel>(video, "speedBadge");
    QTest::keyClick(video.window(), Qt::Key_BracketRight);
    EXPECT_EQ(dlg->Core().m_nSpeedLevel, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return badge->isVisible() && badge->text() == "2×"; }));
    QTest::mouseMove(&video, QPoint(50, 50));
    QTest::qWait(400);
    Shot(*video.window(), "fullscreen.png");
    QTest::keyClick(video.window(), Qt::Key_BracketLeft);
    EXPECT_EQ(dlg->Core().m_nSpeedLevel, 0);
    // The pointer and the overlay go once the mouse rests.
    auto* info = Child<QLabel>(*video.window(), "fullScreenInfo");
    EXPECT_TRUE(info->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return video.cursor().shape() == Qt::BlankCursor; }, 5000));
    EXPECT_FALSE(info->isVisible());
    QTest::keyClick(video.window(), Qt::Key_Escape);
    EXPECT_EQ(video.window(), dlg.get());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->geometry(), place);
    EXPECT_TRUE(QTest::qWaitFor([&] { return video.width() < screen.width(); }, 3000));

    // A double click on the video also fills the screen.
    QTest::mouseDClick(&video, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return video.window() != dlg.get(); }, 3000));
    QTest::keyClick(video.window(), Qt::Key_Escape);
    EXPECT_EQ(video.window(), dlg.get());

    Key(Qt::Key_Space);  // pauses: the clock stops
    QTest::qWait(600);
    const QString paused = Elapsed();
    QTest::qWait(1500);
    EXPECT_EQ(Elapsed(), paused);
    EXPECT_EQ(badge->text(), "Paused");
}

// A click inside a recording plays that row from that second (only a seek once it plays); a
// click in the gap between recordings plays nothing and says so.
TEST_F(ReviewTest, TimelineClickPlaysTheRowAtTheSecond) {
    auto sim = StartReviewSim();
    ConnectAndQuery(QTime(10, 2, 0));
    CTimelineStrip& timeline = Timeline();
    ASSERT_EQ(timeline.Model().Spans().size(), 2u);
    auto clickAt = [&](int64_t moment) {
        QTest::mouseClick(&timeline, Qt::LeftButton, {},
                          QPoint(timeline.XOfMoment(moment), timeline.height() / 2));
    };

    clickAt(At(10, 1, 12));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Sent(MSG_SEEK).empty(); }, 5000));
    ASSERT_EQ(Sent(MSG_PLAY).size(), 1u);
    EXPECT_EQ(QString::fromStdString(Sent(MSG_PLAY)[0].first), RowName(1));
    EXPECT_EQ(Sent(MSG_SEEK).back().second, 12);

    clickAt(At(10, 0, 45));
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_EQ(QToolTip::text(), "No recording at 10:00:45");

    clickAt(At(10, 1, 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sent(MSG_SEEK).size() == 2; }, 5000));
    EXPECT_EQ(Sent(MSG_SEEK).back().second, 20);
    EXPECT_EQ(Sent(MSG_PLAY).size(), 1u);

    // The cursor follows the clock; the pointer shows the time and the recording under it.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Child<QSlider>(*dlg, "m_slider")->value() >= 21; }, 10000));
    const QRect spot(QPoint(timeline.XOfMoment(At(10, 0, 5)), 20), QSize(1, 1));
    timeline.window()->activateWindow();
    QHelpEvent help(QEvent::ToolTip, spot.center(), timeline.mapToGlobal(spot.center()));
    QApplication::sendEvent(&timeline, &help);
    EXPECT_EQ(QToolTip::text(), "10:00:05  " + RowName(0));
    Shot(*dlg, "timeline-window.png");
}

// Over a whole day the two 30-second recordings are a few pixels wide at most: a click on the
// last pixel painted for the second one plays it from its start.
TEST_F(ReviewTest, TimelineClickOnAShortRecordingsColumnPlaysIt) {
    auto sim = StartReviewSim();
    ConnectAndQuery(QTime(23, 59, 59), QTime(0, 0, 0));
    CTimelineStrip& timeline = Timeline();
    ASSERT_EQ(timeline.Model().Spans().size(), 2u);
    const CTimelineModel& model = timeline.Model();
    ASSERT_GT(model.ViewEnd() - model.ViewStart(), 30 * timeline.width());  // under a pixel each
    const TimelineSpan& second = model.Spans()[1];
    const TimelineColumns columns = model.ColumnsOf(second, timeline.width());
    EXPECT_GE(columns.right - columns.left, CTimelineModel::kMinSpanPixels);
    const int x = static_cast<int>(columns.right - 1);
    EXPECT_GT(model.MomentAt(x, timeline.width()), second.end);  // only widened onto
    Shot(timeline, "timeline-day.png");
    EXPECT_EQ(timeline.grab().toImage().pixel(x, timeline.height() / 2) & 0xffffffu, 0x3a7bd5u);

    QTest::mouseClick(&timeline, Qt::LeftButton, {}, QPoint(x, timeline.height() / 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Sent(MSG_PLAY).empty(); }, 5000));
    EXPECT_EQ(QString::fromStdString(Sent(MSG_PLAY)[0].first), RowName(1));
    EXPECT_FALSE(QToolTip::isVisible() &&
                 QToolTip::text().startsWith(QStringLiteral("No recording")));
}

// A Shift-drag on the timeline selects a range while a plain drag still pans; the Export button,
// and the strip's "Export this range…", open the export window with the selected range.
TEST_F(ReviewTest, ShiftDragSelectsTheRangeToExport) {
    auto sim = StartReviewSim();
    ConnectAndQuery(QTime(10, 2, 0));
    CTimelineStrip& timeline = Timeline();
    auto drag = [&](Qt::KeyboardModifiers keys, int64_t from, int64_t to) {
        const QPoint start(timeline.XOfMoment(from), timeline.height() / 2);
        const QPoint end(timeline.XOfMoment(to), start.y());
        for (auto [type, at, held] : {std::tuple{QEvent::MouseButtonPress, start, Qt::LeftButton},
                                      std::tuple{QEvent::MouseMove, end, Qt::LeftButton},
                                      std::tuple{QEvent::MouseButtonRelease, end, Qt::NoButton}}) {
            QMouseEvent event(type, at, timeline.mapToGlobal(at),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                              keys);
            QApplication::sendEvent(&timeline, &event);
        }
    };
    CExportDlg* exportDlg = dlg->findChild<CExportDlg*>();
    ASSERT_NE(exportDlg, nullptr);
    auto shownRange = [&]() -> std::pair<int64_t, int64_t> {
        return {Child<QDateTimeEdit>(*exportDlg, "exportFrom")->dateTime().toSecsSinceEpoch(),
                Child<QDateTimeEdit>(*exportDlg, "exportTo")->dateTime().toSecsSinceEpoch()};
    };

    drag(Qt::ShiftModifier, At(10, 1, 10), At(10, 0, 20));
    ASSERT_TRUE(timeline.Selection());
    EXPECT_EQ(timeline.Selection()->from, At(10, 0, 20));
    EXPECT_EQ(timeline.Selection()->to, At(10, 1, 10));
    Shot(*dlg, "timeline-selection.png");
    Click("btnExport");
    ASSERT_TRUE(exportDlg->isVisible());
    EXPECT_EQ(shownRange(), std::make_pair(At(10, 0, 20), At(10, 1, 10)));
    EXPECT_EQ(Child<QTableWidget>(*exportDlg, "exportRecordings")->rowCount(), 2);
    Shot(*exportDlg, "export-from-selection.png");
    exportDlg->hide();

    // Zoomed in, a plain drag pans and leaves the selection alone.
    drag(Qt::ShiftModifier, At(10, 1, 5), At(10, 1, 25));
    QWheelEvent in(QPointF(0, 10), timeline.mapToGlobal(QPointF(0, 10)), {}, {0, 120}, Qt::NoButton,
                   {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&timeline, &in);
    const int64_t viewStart = timeline.Model().ViewStart();
    drag({}, viewStart + 20, viewStart + 10);
    EXPECT_GT(timeline.Model().ViewStart(), viewStart);
    ASSERT_TRUE(timeline.Selection());
    EXPECT_EQ(timeline.Selection()->from, At(10, 1, 5));

    WhenShown([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
              [](QWidget* menu) {
                  QTest::keyClick(menu, Qt::Key_Down);
                  QTest::keyClick(menu, Qt::Key_Return);
              });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                timeline.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&timeline, &menuEvent);
    ASSERT_TRUE(exportDlg->isVisible());
    EXPECT_EQ(shownRange(), std::make_pair(At(10, 1, 5), At(10, 1, 25)));
    EXPECT_EQ(Child<QTableWidget>(*exportDlg, "exportRecordings")->rowCount(), 1);
}

TEST_F(ReviewTest, TimelineKeysAndZoom) {
    CTimelineStrip& timeline = Timeline();
    timeline.SetRecords(At(0, 0, 0), At(24, 0, 0), {"2030-05-08 10:00:00 - 2030-05-08 10:30:00"});
    const int64_t day = At(24, 0, 0) - At(0, 0, 0);
    QWheelEvent in(QPointF(timeline.width() / 2, 10), timeline.mapToGlobal(QPointF(0, 0)), {},
                   {0, 120 * 40}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&timeline, &in);
    EXPECT_EQ(timeline.Model().ViewEnd() - timeline.Model().ViewStart(), 60);
    QWheelEvent out(QPointF(timeline.width() / 2, 10), timeline.mapToGlobal(QPointF(0, 0)), {},
                    {0, -120 * 80}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&timeline, &out);
    EXPECT_EQ(timeline.Model().ViewEnd() - timeline.Model().ViewStart(), day);

    // Focused, it keeps the arrows and Enter: Enter in a gap says there is nothing there and
    // does not close the window.
    timeline.setFocus();
    QTest::keyClick(&timeline, Qt::Key_Right);
    QTest::keyClick(&timeline, Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(QToolTip::text().startsWith("No recording at 12:"));
    EXPECT_EQ(timeline.accessibleName(), "timeline");
}

// Growing, the video area and the timeline take the room; the left column and the rows of buttons
// keep their sizes and order.
TEST_F(ReviewTest, WindowGrows) {
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowMaximizeButtonHint);
    const QSize video = VideoArea().size();
    const int timelineWidth = Timeline().width();
    auto* list = Child<QTableWidget>(*dlg, "m_listRecords");
    const int listWidth = list->width();
    const QSize play = Child<QPushButton>(*dlg, "btnPlay")->size();
    const QPoint queryFromBottom =
        dlg->rect().bottomLeft() - Child<QPushButton>(*dlg, "btnQuery")->mapTo(dlg.get(), QPoint());

    dlg->resize(dlg->size() + QSize(300, 200));
    EXPECT_TRUE(QTest::qWaitFor([&] { return VideoArea().width() == video.width() + 300; }, 2000));
    EXPECT_EQ(VideoArea().height(), video.height() + 200);
    EXPECT_EQ(Timeline().width(), timelineWidth + 300);
    EXPECT_EQ(list->width(), listWidth);
    EXPECT_EQ(Child<QPushButton>(*dlg, "btnPlay")->size(), play);
    EXPECT_EQ(
        dlg->rect().bottomLeft() - Child<QPushButton>(*dlg, "btnQuery")->mapTo(dlg.get(), QPoint()),
        queryFromBottom);
    Shot(*dlg, "grown.png");
}

// F1 shows every key, those other parts of the window bind included.
TEST_F(ReviewTest, F1ListsTheKeys) {
    Key(Qt::Key_F1);
    auto* table = QApplication::activeWindow()
                      ? QApplication::activeWindow()->findChild<QTableWidget*>("keyListTable")
                      : nullptr;
    if (table == nullptr) table = dlg->findChild<QTableWidget*>("keyListTable");
    ASSERT_NE(table, nullptr);
    QStringList keys;
    for (int row = 0; row < table->rowCount(); ++row) keys << table->item(row, 0)->text();
    EXPECT_EQ(keys, QStringList({"Space", "Left", "Right", "[", "]", "F", "Escape", "S", "+", "-",
                                 "0", "M", "F1"}));
    EXPECT_TRUE(table->window()->isVisible());
    table->window()->close();
}

// The addresses connected to are offered next time (the field still starts with the factory
// address), as are the last download folder and the window's size and place.
TEST_F(ReviewTest, RemembersAddressesFolderAndPlace) {
    auto sim = StartReviewSim();
    Child<QLineEdit>(*dlg, "editIp")->setText("127.0.0.1");
    Click("btnConnect");
    testing_support::TempDir folder{"remembered-folder"};
    auto* download = dlg->findChild<CDownloadDlg*>("downloadDialog");
    download->Core().SetSavePath(folder.string());
    dlg->resize(dlg->size() + QSize(120, 80));
    QTest::qWait(50);
    const QSize size = dlg->size();
    dlg->reject();
    dlg.reset();

    OpenWindow();
    auto* address = Child<QLineEdit>(*dlg, "editIp");
    EXPECT_EQ(address->text(), CMirovanDlg::kDefaultDeviceIp);
    ASSERT_NE(address->completer(), nullptr);
    EXPECT_EQ(static_cast<QStringListModel*>(address->completer()->model())->stringList(),
              QStringList({"127.0.0.1"}));
    download = dlg->findChild<CDownloadDlg*>("downloadDialog");
    EXPECT_EQ(Child<QLineEdit>(*download, "savePath")->text(),
              QString::fromStdString(folder.string()));
    EXPECT_EQ(dlg->size(), size);
}

}  // namespace
