// The main window as a user meets it on a desktop whose window manager stacks and focuses the
// windows, with the window modal as the program runs it: full screen above the main window and
// reachable, the paused picture drawn again at each new size, the question before a close that
// would end a download, every setting in one file, the remembered download folder shown, and a
// connect click while the address suggestions are open.
#include <QCompleter>
#include <QDateEdit>
#include <QDirIterator>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QToolButton>
#include <QWindow>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "download/download_dlg.h"
#include "download/export_dlg.h"
#include "gui_helpers.h"
#include "mainwindow/mirovan_dlg.h"
#include "mainwindow/sound_controls.h"
#include "mainwindow/video_area.h"
#include "playback/picture_zoom.h"
#include "playback_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPatience = 10000;  // ms: generous, for a loaded machine

// Whether `image` shows the known picture in `rect` (near each quadrant's corners too, so a
// smaller or shifted copy of it does not pass), and black outside it.
bool ShowsPictureIn(const QImage& image, const QRect& rect) {
    const auto near = [](QRgb p, const Rgb& want) {
        return std::abs(qRed(p) - want.r) <= 40 && std::abs(qGreen(p) - want.g) <= 40 &&
               std::abs(qBlue(p) - want.b) <= 40;
    };
    for (int q = 0; q < 4; ++q) {
        for (const double fx : {0.2, 0.5, 0.8}) {
            for (const double fy : {0.2, 0.5, 0.8}) {
                const int x = rect.x() + static_cast<int>(((q % 2) + fx) * rect.width() / 2);
                const int y = rect.y() + static_cast<int>(((q / 2) + fy) * rect.height() / 2);
                if (!near(image.pixel(x, y), kQuadrantColours[q])) return false;
            }
        }
    }
    const Rgb black{0, 0, 0};
    for (const QRect& bar : QRegion(image.rect()) - QRegion(rect)) {
        if (!near(image.pixel(bar.center()), black)) return false;
    }
    return true;
}

// The window ids the window manager lists under `property` of the root window, in its order.
QStringList RootWindowList(const char* property) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QString::fromUtf8(property)});
    if (!xprop.waitForFinished(kPatience)) return {};
    QStringList ids;
    const QRegularExpression id(QStringLiteral("0x[0-9a-fA-F]+"));
    auto matches = id.globalMatch(QString::fromLocal8Bit(xprop.readAllStandardOutput()));
    while (matches.hasNext())
        ids << QString::number(matches.next().captured().toULongLong(nullptr, 16));
    return ids;
}

QString WindowId(const QWidget& window) {
    return QString::number(static_cast<qulonglong>(window.winId()));
}

// A mouse click that comes the way the window system's clicks come: to the window under the
// pointer, through pop-ups and modal windows, rather than straight to the widget.
void ClickThroughWindow(QWidget& widget) {
    QWindow* window = widget.window()->windowHandle();
    ASSERT_NE(window, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {},
                      widget.mapTo(widget.window(), widget.rect().center()));
}

class DesktopTest : public ::testing::Test {
protected:
    void TearDown() override {
        dlg.reset();
        sim.reset();
    }
    // Shown application-modal, as the program's exec() shows it.
    void OpenWindow() {
        dlg = std::make_unique<CMirovanDlg>();
        dlg->setWindowModality(Qt::ApplicationModal);
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get(), kPatience));
    }
    void StartQuadrantSim(FaultPlan faults = {}) {
        logDir.emplace("window-desktop");
        logFile = logDir->path() / "sim.log";
        std::string error;
        EXPECT_TRUE(log.Open(logFile, error)) << error;
        SimOptions options;
        options.recordings = QuadrantRecordings();
        options.faults = faults;
        sim = StartSim(options, log, QuadrantRecordings());
    }
    // How many messages of `type` the device was sent.
    int Sent(int type) {
        std::ifstream in(logFile);
        const std::regex tag("\"type\":" + std::to_string(type) + "\\b");
        int count = 0;
        for (std::string line; std::getline(in, line);) count += std::regex_search(line, tag);
        return count;
    }
    void ConnectAndQuery() {
        Child<QLineEdit>(*dlg, "editIp")->setText("127.0.0.1");
        Click("btnConnect");
        for (const char* picker : {"m_dtStartDate", "m_dtEndDate"}) {
            Child<QDateEdit>(*dlg, picker)->setDate(QDate(2030, 5, 7));
        }
        Click("btnQuery");
        ASSERT_EQ(Child<QTableWidget>(*dlg, "m_listRecords")->rowCount(), 2);
    }
    void Click(const char* button) { ClickButton(*dlg, button); }
    void Key(Qt::Key key) { PressWindowKey(*dlg, key); }
    CVideoArea& Video() { return *Child<CVideoArea>(*dlg, "videoArea"); }
    // The known picture over the whole area, or fitted with black bars (full screen).
    bool VideoShowsPicture(bool fitted) {
        CVideoArea& video = Video();
        const QImage image = video.grab().toImage();
        const PictureRect place =
            PictureDestination({video.width(), video.height()}, {320, 240}, fitted);
        return ShowsPictureIn(image, QRect(place.x, place.y, place.width, place.height));
    }
    // Answers the question that closing brings up with `answer`, keeping its text in `asked`.
    static void AnswerCloseQuestion(const char* answer, QString& asked) {
        WhenShown(
            [] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                return box != nullptr && box->objectName() == "closeWhileTransferring" ? box
                                                                                       : nullptr;
            },
            [answer, &asked](QWidget* widget) {
                auto* box = static_cast<QMessageBox*>(widget);
                asked = box->windowTitle() + ": " + box->text();
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == Utf8(answer)) button->click();
                }
            });
    }
    bool SimLogHas(const std::string& text) {
        std::ifstream in(logFile);
        std::stringstream all;
        all << in.rdbuf();
        return all.str().find(text) != std::string::npos;
    }
    CDownloadDlg& Download() { return *Child<CDownloadDlg>(*dlg, "downloadDialog"); }

    std::unique_ptr<CMirovanDlg> dlg;
    std::optional<testing_support::TempDir> logDir;  // outlives the log that writes into it
    MessageLog log;
    fs::path logFile;
    std::unique_ptr<DeviceSim> sim;
};

// Full screen comes above the modal main window, active, and takes clicks (a double click
// leaves it). While paused, the picture is drawn again at each size: fitted in full screen,
// whole back in the window, whole in a grown window.
TEST_F(DesktopTest, FullScreenComesOnTopAndRedrawsThePausedPicture) {
    OpenWindow();
    StartQuadrantSim();
    ConnectAndQuery();
    Child<QTableWidget>(*dlg, "m_listRecords")->selectRow(0);
    Click("btnPlay");
    ASSERT_TRUE(QTest::qWaitFor([&] { return VideoShowsPicture(false); }, kPatience));
    Click("btnPause");
    // The frames already on their way are drawn; then nothing more comes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto before = dlg->Core().m_nCurTime.load();
            QTest::qWait(300);
            return dlg->Core().m_nCurTime.load() == before;
        },
        kPatience));

    CVideoArea& video = Video();
    Key(Qt::Key_F);
    QWidget* full = video.window();
    ASSERT_NE(full, dlg.get());
    const QSize screen = dlg->screen()->geometry().size();
    EXPECT_TRUE(QTest::qWaitFor([&] { return video.size() == screen; }, kPatience));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == full; }, kPatience));
    EXPECT_TRUE(full->isActiveWindow());
    // What the screen shows, as the X server has it: the fitted picture over all of it, above
    // the main window.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage shown = dlg->screen()->grabWindow(0).toImage();
            const PictureRect place =
                PictureDestination({shown.width(), shown.height()}, {320, 240}, true);
            return ShowsPictureIn(shown, QRect(place.x, place.y, place.width, place.height));
        },
        kPatience))
        << "the screen does not show the full-screen picture";
    // The window manager's view: the full-screen window is the active one.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return RootWindowList("_NET_ACTIVE_WINDOW").value(0) == WindowId(*full); },
        kPatience));
    EXPECT_TRUE(QTest::qWaitFor([&] { return VideoShowsPicture(true); }, kPatience))
        << "entering full screen while paused";

    // A double click that comes through the window system reaches the video: full screen ends.
    QWindow* fullWindow = full->windowHandle();
    ASSERT_NE(fullWindow, nullptr);
    QTest::mouseDClick(fullWindow, Qt::LeftButton, {},
                       QPoint(screen.width() / 2, screen.height() / 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return video.window() == dlg.get(); }, kPatience));
    if (video.window() != dlg.get()) QTest::keyClick(full, Qt::Key_Escape);
    ASSERT_EQ(video.window(), dlg.get());
    EXPECT_TRUE(QTest::qWaitFor([&] { return video.width() < screen.width(); }, kPatience));
    EXPECT_TRUE(QTest::qWaitFor([&] { return VideoShowsPicture(false); }, kPatience))
        << "leaving full screen while paused";

    const QSize before = video.size();
    dlg->resize(dlg->size() + QSize(200, 120));
    EXPECT_TRUE(QTest::qWaitFor([&] { return video.size() != before; }, kPatience));
    EXPECT_TRUE(QTest::qWaitFor([&] { return VideoShowsPicture(false); }, kPatience))
        << "a grown window while paused";
    Click("btnStop");
}

// Closing the window while a download runs asks first: "Keep running" keeps the window and the
// download; "Stop and close" stops it as Stop does (the file closed and named as a stopped file
// is, marked "Stop download") and closes, and the other ticked recording is never asked for.
// Escape and the close box both ask.
TEST_F(DesktopTest, ClosingDuringADownloadAsksFirst) {
    OpenWindow();
    FaultPlan faults;
    faults.stallAfterFrames = 10;  // the first file stays half fetched until it is stopped
    faults.stallMs = 600000;
    StartQuadrantSim(faults);
    ConnectAndQuery();
    Click("btnDownload");
    CDownloadDlg& download = Download();
    ASSERT_TRUE(download.isVisible());
    testing_support::TempDir folder{"close-during-download"};
    download.Core().SetSavePath(folder.string());
    auto* files = Child<QTableWidget>(download, "fileList");
    files->item(0, 0)->setCheckState(Qt::Checked);
    files->item(1, 0)->setCheckState(Qt::Checked);
    QTest::mouseClick(Child<QPushButton>(download, "start"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SimLogHas("\"stalled\""); }, 3 * kPatience));

    QString asked;
    AnswerCloseQuestion(CMirovanDlg::kKeepRunning, asked);
    dlg->activateWindow();
    Key(Qt::Key_Escape);
    EXPECT_EQ(asked, Utf8("Mirovan: A download is running. Stop it and close?"));
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(download.Core().m_bDownloading.load());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return files->item(0, 4) != nullptr && files->item(0, 4)->text().endsWith('%'); },
        kPatience))
        << "still downloading";

    asked.clear();
    AnswerCloseQuestion(CMirovanDlg::kStopAndClose, asked);
    EXPECT_TRUE(dlg->close());  // the close box
    EXPECT_FALSE(asked.isEmpty());
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(download.Core().m_bDownloading.load());
    ASSERT_NE(files->item(0, 4), nullptr);
    EXPECT_EQ(files->item(0, 4)->text(), CDownloadCore::kStopped);
    const fs::path stopped = folder / "2030-05-07 10_00_00 - 2030-05-07 10_00_04 H264.mp4";
    EXPECT_TRUE(fs::exists(stopped));
    EXPECT_EQ(testing_support::RunCommand("ffmpeg -v error -i " + testing_support::Quote(stopped) +
                                          " -f null -")
                  .exitCode,
              0);
    EXPECT_EQ(Sent(MSG_DOWNLOAD_REQUEST), 1);
    EXPECT_TRUE(files->item(1, 4) == nullptr || files->item(1, 4)->text().isEmpty());
}

// An export that runs is asked about in the same way; stopped, it ends as Cancel ends it.
TEST_F(DesktopTest, ClosingDuringAnExportAsksFirst) {
    OpenWindow();
    FaultPlan faults;
    faults.stallAfterFrames = 10;
    faults.stallMs = 600000;
    StartQuadrantSim(faults);
    ConnectAndQuery();
    Click("btnExport");
    auto* exportDlg = dlg->findChild<CExportDlg*>();
    ASSERT_NE(exportDlg, nullptr);
    ASSERT_TRUE(exportDlg->isVisible());
    testing_support::TempDir folder{"close-during-export"};
    Child<QLineEdit>(*exportDlg, "exportFile")
        ->setText(QString::fromStdString((folder / "incident").string()));
    Child<QPushButton>(*exportDlg, "exportStart")->click();
    // Asked for its first recording, it runs until stopped (the device stalls that one).
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sent(MSG_DOWNLOAD_REQUEST) >= 1; }, 3 * kPatience))
        << Child<QLabel>(*exportDlg, "exportStatus")->text().toStdString();
    ASSERT_TRUE(exportDlg->Export().Running());

    QString asked;
    AnswerCloseQuestion(CMirovanDlg::kStopAndClose, asked);
    dlg->activateWindow();
    Key(Qt::Key_Escape);
    EXPECT_EQ(asked, Utf8("Mirovan: An export is running. Stop it and close?"));
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(exportDlg->Export().Running());
}

// With nothing running, Escape closes the window at once, as before.
TEST_F(DesktopTest, EscapeWithNothingRunningCloses) {
    OpenWindow();
    Key(Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The sound settings and the remembered ones go to the one file the README names, under the
// run's settings folder; no other settings file appears.
TEST_F(DesktopTest, EverySettingGoesToTheOneSettingsFile) {
    // The run's settings folder: QSettings puts "<organisation>/<application>.conf" in it.
    const QString root = QFileInfo(QFileInfo(QSettings(QSettings::NativeFormat,
                                                       QSettings::UserScope, "probe", "probe")
                                                 .fileName())
                                       .path())
                             .path();
    OpenWindow();
    Child<QSlider>(*dlg, "volumeSlider")->setValue(37);
    Child<QToolButton>(*dlg, "muteButton")->click();
    testing_support::TempDir folder{"settings-folder"};
    Download().Core().SetSavePath(folder.string());
    dlg->reject();

    QStringList files;
    QDirIterator found(root, {"*.conf", "*.ini"}, QDir::Files, QDirIterator::Subdirectories);
    while (found.hasNext()) files << QDir(root).relativeFilePath(found.next());
    EXPECT_EQ(files, QStringList({"Mirovan/Mirovan.conf"}));
    QSettings one(root + "/Mirovan/Mirovan.conf", QSettings::IniFormat);
    EXPECT_EQ(one.value(CSoundControls::kVolumeKey).toInt(), 37);
    EXPECT_TRUE(one.value(CSoundControls::kMutedKey).toBool());
    EXPECT_EQ(one.value("download/folder").toString(), QString::fromStdString(folder.string()));
    EXPECT_FALSE(one.value("window/geometry").toByteArray().isEmpty());
}

// The folder remembered from the last run shows in the download dialog's path box, and it is
// the one the download saves into.
TEST_F(DesktopTest, RememberedDownloadFolderShows) {
    testing_support::TempDir folder{"remembered-download"};
    QSettings().setValue("download/folder", QString::fromStdString(folder.string()));
    OpenWindow();
    StartQuadrantSim();
    ConnectAndQuery();
    Click("btnDownload");
    CDownloadDlg& download = Download();
    ASSERT_TRUE(download.isVisible());
    EXPECT_EQ(Child<QLineEdit>(download, "savePath")->text(),
              QString::fromStdString(folder.string()));
    auto* files = Child<QTableWidget>(download, "fileList");
    files->item(0, 0)->setCheckState(Qt::Checked);
    QTest::mouseClick(Child<QPushButton>(download, "start"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return files->item(0, 4) && files->item(0, 4)->text() == "Download completed"; },
        kPatience * 2));
    EXPECT_TRUE(fs::exists(folder / "2030-05-07 10_00_00 - 2030-05-07 10_00_04 H264.mp4"));
}

// A returning user types the address the field remembers; its suggestions open; one click on
// connect, coming as the window system's clicks come, connects to that address.
TEST_F(DesktopTest, OneClickConnectsWithTheSuggestionsOpen) {
    QSettings().setValue("device/recentAddresses", QStringList({"127.0.0.1", "127.0.0.2"}));
    OpenWindow();
    StartQuadrantSim();
    auto* address = Child<QLineEdit>(*dlg, "editIp");
    address->setFocus();
    address->selectAll();
    QTest::keyClick(address, Qt::Key_Backspace);
    QTest::keyClicks(address, "127.0.0.1");
    ASSERT_NE(address->completer(), nullptr);
    QWidget* suggestions = address->completer()->popup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return suggestions->isVisible(); }, kPatience));
    ASSERT_EQ(QApplication::activePopupWidget(), suggestions);

    auto* connect = Child<QPushButton>(*dlg, "btnConnect");
    QSignalSpy clicks(connect, &QPushButton::clicked);
    ClickThroughWindow(*connect);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Sent(MSG_CONNECT) == 1; }, kPatience));
    EXPECT_TRUE(IsConnected(dlg->Core().m_sockCommand.load()));
    EXPECT_FALSE(suggestions->isVisible());
    EXPECT_EQ(address->text(), "127.0.0.1");
    // One click, and the button is up again: the next click is an ordinary one.
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(connect->isDown());
    ClickThroughWindow(*connect);
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_EQ(Sent(MSG_CONNECT), 1);  // the same address: the session goes on
}

}  // namespace
