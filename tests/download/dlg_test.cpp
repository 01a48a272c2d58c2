// The download dialog under a real X server: its controls, the select-all box, Start's checks
// with their message boxes, Browse, and a download from the simulator driven through the window.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

#include "download/download_dlg.h"
#include "download_session.h"
#include "gui_helpers.h"

namespace {

namespace fs = std::filesystem;

// Answers the next modal window once it is up: `check` gets it (nullptr if none came).
void WhenModal(std::function<void(QWidget*)> check) {
    QTimer::singleShot(0, [check] {
        QWidget* widget = nullptr;
        QTest::qWaitFor(
            [&] {
                widget = QApplication::activeModalWidget();
                return widget != nullptr;
            },
            kWindowWaitMs);
        check(widget);
        if (widget == nullptr) QApplication::closeAllWindows();
    });
}

// Clicks `button` and returns the text of the message box it shows (closing it).
QString MessageAfterClicking(QPushButton* button) {
    QString text = "(no message)";
    WhenModal([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            text = box->text();
            EXPECT_EQ(box->windowTitle(), "Mirovan");
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            box->accept();
        }
    });
    button->click();
    return text;
}

class DownloadDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        DownloadTimings quick;
        quick.endPauseMs = 50;
        dlg = std::make_unique<CDownloadDlg>(nullptr, quick);
        list = dlg->findChild<QTableWidget*>("fileList");
        saveType = dlg->findChild<QComboBox*>("saveType");
        path = dlg->findChild<QLineEdit*>("savePath");
        browse = dlg->findChild<QPushButton*>("browse");
        start = dlg->findChild<QPushButton*>("start");
        stop = dlg->findChild<QPushButton*>("stop");
        ASSERT_TRUE(list && saveType && path && browse && start && stop);
    }
    void TearDown() override {
        dlg.reset();
        session.reset();
    }
    void Show(const std::vector<std::string>& names) {
        if (!session) session = std::make_unique<DeviceSession>();
        dlg->ShowForRecords(names, session->Command());
        ASSERT_TRUE(WaitUntilActive(*dlg));
    }
    QTableWidgetItem* Check(int row) { return list->item(row, kColumnCheck); }
    QString Text(int row, int column) {
        QTableWidgetItem* item = list->item(row, column);
        return item ? item->text() : QString();
    }
    void ClickHeader(int section) { emit list->horizontalHeader()->sectionClicked(section); }
    // Picks `dir` in the folder picker that Browse opens.
    void Browse(const fs::path& dir) {
        WhenModal([&](QWidget* w) {
            auto* picker = qobject_cast<QFileDialog*>(w);
            ASSERT_TRUE(picker);
            EXPECT_EQ(picker->windowTitle(), CDownloadCore::kPickerTitle);
            picker->setDirectory(QString::fromStdString(dir.string()));
            picker->selectFile(QString::fromStdString(dir.string()));
            QMetaObject::invokeMethod(picker, "accept");
        });
        browse->click();
    }
    bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000) {
        return QTest::qWaitFor(done, timeoutMs);
    }

    testing_support::TempDir folder{"dl-dlg"};
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<CDownloadDlg> dlg;
    QTableWidget* list = nullptr;
    QComboBox* saveType = nullptr;
    QLineEdit* path = nullptr;
    QPushButton *browse = nullptr, *start = nullptr, *stop = nullptr;
};

}  // namespace

TEST_F(DownloadDlgTest, ShowsTheRecordsInFiveColumnsWithNamedControls) {
    EXPECT_FALSE(dlg->isVisible());
    Show({kH264Name, kH265Name, kJpegName});
    EXPECT_EQ(dlg->windowTitle(), "Download");
    const char* headers[] = {"", "Index", "File name", "File size", "Progress"};
    const int widths[] = {40, 50, 260, 110, 110};  // the least each column gets
    ASSERT_EQ(list->columnCount(), 5);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(list->horizontalHeaderItem(c)->text(), headers[c]);
        EXPECT_GE(list->columnWidth(c), widths[c]);
    }
    ASSERT_EQ(list->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(Text(row, kColumnIndex), QString::number(row + 1));
        EXPECT_EQ(Check(row)->checkState(), Qt::Unchecked);
        EXPECT_EQ(list->rowHeight(row), 20);
    }
    EXPECT_EQ(Text(2, kColumnFileName), kJpegName);
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(saveType->count(), 2);
    EXPECT_EQ(saveType->itemText(0), ".mp4");
    EXPECT_EQ(saveType->itemText(1), ".raw");
    EXPECT_EQ(saveType->currentIndex(), 0);
    EXPECT_TRUE(path->text().isEmpty());
    for (QWidget* w : std::initializer_list<QWidget*>{list, saveType, path, browse, start, stop})
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    EXPECT_EQ(saveType->accessibleName(), "Save Type");
    EXPECT_EQ(path->accessibleName(), "Save path");
    EXPECT_EQ(start->accessibleName(), "Start");

    // Shown again: the Save Type box back at ".mp4", every row unticked.
    saveType->setCurrentIndex(1);
    Check(0)->setCheckState(Qt::Checked);
    Show({kH264Name, kH265Name, kJpegName});
    EXPECT_EQ(saveType->currentIndex(), 0);
    EXPECT_EQ(Check(0)->checkState(), Qt::Unchecked);
}

TEST_F(DownloadDlgTest, TheSelectAllBoxFollowsTheTicksAndTicksEveryRow) {
    Show({kH264Name, kH265Name, kJpegName});
    auto ticks = [&] {
        std::string states;
        for (int row = 0; row < 3; ++row)
            states += Check(row)->checkState() == Qt::Checked ? "x" : "-";
        return states;
    };
    struct Step {
        std::function<void()> act;
        int box;
        std::string ticks;
    } steps[] = {
        {[&] {
             for (int r = 0; r < 3; ++r) Check(r)->setCheckState(Qt::Checked);
         },
         kBoxTicked, "xxx"},
        {[&] { Check(1)->setCheckState(Qt::Unchecked); }, kBoxSome, "x-x"},
        {[&] { ClickHeader(2); }, kBoxSome, "x-x"},    // other columns change nothing
        {[&] { ClickHeader(0); }, kBoxTicked, "xxx"},  // partial becomes all ticked
        {[&] { ClickHeader(0); }, kBoxEmpty, "---"},
        {[&] { Check(2)->setCheckState(Qt::Checked); }, kBoxSome, "--x"},
        {[&] { Check(2)->setCheckState(Qt::Unchecked); }, kBoxEmpty, "---"},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i].act();
        EXPECT_EQ(dlg->HeaderBox(), steps[i].box) << "step " << i;
        EXPECT_EQ(ticks(), steps[i].ticks) << "step " << i;
    }
}

// Start's three checks, in order, each with its own message; then Browse and a download.
TEST_F(DownloadDlgTest, StartChecksThenDownloadsTheTickedRowsIntoTheChosenFolder) {
    Show({kH264Name, kJpegName, kH265Name});
    EXPECT_EQ(MessageAfterClicking(start), CDownloadCore::kNotConnected);
    dlg->DownloadLink().OpenDownloadLink(session->client.sessionId, "127.0.0.1", kDownloadPort);
    EXPECT_EQ(MessageAfterClicking(start), CDownloadCore::kPathEmpty);

    Browse(folder);
    EXPECT_EQ(path->text().toStdString(), folder.string());
    Check(0)->setCheckState(Qt::Checked);
    Check(1)->setCheckState(Qt::Checked);
    start->click();
    EXPECT_EQ(MessageAfterClicking(start), CDownloadCore::kInProgress);
    ASSERT_TRUE(WaitFor([&] {
        return Text(0, kColumnProgress) == CDownloadCore::kCompleted &&
               Text(1, kColumnProgress) == CDownloadCore::kCompleted && browse->isEnabled();
    }));
    EXPECT_TRUE(saveType->isEnabled());
    EXPECT_FALSE(Text(0, kColumnFileSize).isEmpty());
    EXPECT_TRUE(Text(2, kColumnFileSize).isEmpty());
    EXPECT_TRUE(fs::exists(folder / (SafeFileName(kH264Name) + ".mp4")));
    EXPECT_EQ(testing_support::ReadFileBytes(folder / (SafeFileName(kJpegName) + ".jpg")),
              testing_support::ReadFileBytes(JpegFixture()));

    // Shown again: the path box shows the stored folder, which still serves.
    dlg->hide();
    Show({kH264Name, kJpegName, kH265Name});
    EXPECT_EQ(path->text().toStdString(), folder.string());
    Check(1)->setCheckState(Qt::Checked);
    start->click();
    ASSERT_TRUE(WaitFor([&] { return Text(1, kColumnProgress) == CDownloadCore::kCompleted; }));
    EXPECT_TRUE(fs::exists(folder / (SafeFileName(kJpegName) + " (2).jpg")));
}

// Escape hides the dialog and the download goes on; the close box stops it first.
TEST_F(DownloadDlgTest, EscapeKeepsTheDownloadAndTheCloseBoxStopsIt) {
    session = std::make_unique<DeviceSession>(std::vector<std::string>{"--split", "200"});
    Show({kH264Name});
    dlg->DownloadLink().OpenDownloadLink(session->client.sessionId, "127.0.0.1", kDownloadPort);
    dlg->Core().SetSavePath(folder.string());
    Check(0)->setCheckState(Qt::Checked);
    start->click();
    ASSERT_TRUE(WaitFor([&] { return Text(0, kColumnProgress) == "2%"; }));
    EXPECT_FALSE(browse->isEnabled());
    EXPECT_FALSE(saveType->isEnabled());
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(dlg->Core().m_bDownloading);
    ASSERT_TRUE(ShowActive(*dlg));
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(dlg->Core().m_bDownloading);
    EXPECT_EQ(Text(0, kColumnProgress), CDownloadCore::kStopped);
    ASSERT_TRUE(WaitFor([&] { return browse->isEnabled(); }));
    auto probe = download_checks::ProbeMp4(folder / (SafeFileName(kH264Name) + ".mp4"));
    EXPECT_TRUE(probe.decodesCleanly);
    EXPECT_GT(probe.videoFrames, 0);
}

// The program closing in the middle of a file: prompt, and the file closed and playable.
TEST_F(DownloadDlgTest, ShutdownDuringADownloadLeavesAPlayableFile) {
    session = std::make_unique<DeviceSession>(std::vector<std::string>{"--split", "200"});
    Show({kH264Name, kH265Name});
    dlg->DownloadLink().OpenDownloadLink(session->client.sessionId, "127.0.0.1", kDownloadPort);
    dlg->Core().SetSavePath(folder.string());
    Check(0)->setCheckState(Qt::Checked);
    Check(1)->setCheckState(Qt::Checked);
    start->click();
    ASSERT_TRUE(WaitFor([&] { return Text(0, kColumnProgress) == "2%"; }));
    const auto before = std::chrono::steady_clock::now();
    dlg->Shutdown();
    // Bounded to catch a shutdown that waits for the device (its 20 s idle give-up), not to time
    // it: a loaded machine takes a few seconds to join the threads.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    auto files = download_checks::FilesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(download_checks::ProbeMp4(files[0]).decodesCleanly);
}

// Every text a column shows fits it whole in the fonts in use, the completed and the failed
// states alike; a cell whose text is cut all the same shows the whole text as its tooltip, and a
// cell that shows all of its text has none. A picture of the dialog is kept next to the build.
TEST_F(DownloadDlgTest, ColumnsFitWhatTheyShowAndCutCellsShowTheWholeText) {
    const std::string longName(kFileNameSize - 1, 'W');  // the longest name the device sends
    Show({kH264Name, kH265Name, kJpegName, longName});
    const struct {
        int row, column;
        QString text;
    } cells[] = {
        {0, kColumnFileSize, QString::fromStdString(FileSizeText(2147483647))},
        {0, kColumnProgress, CDownloadCore::kCompleted},
        {1, kColumnProgress, CDownloadCore::kFailedNothing},
        {2, kColumnProgress, CDownloadCore::kFailedFrameTooLarge},
        {3, kColumnProgress, CDownloadCore::kStopped},
    };
    for (const auto& cell : cells)
        list->setItem(cell.row, cell.column, new QTableWidgetItem(cell.text));
    const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    const QFontMetrics metrics(list->font());
    auto fits = [&](int row, int column) {
        const QTableWidgetItem* item = list->item(row, column);
        return metrics.horizontalAdvance(item->text()) + margins <=
               list->visualItemRect(item).width();
    };
    for (const auto& cell : cells)
        EXPECT_TRUE(fits(cell.row, cell.column)) << cell.text.toStdString();
    for (int row = 0; row < 3; ++row) EXPECT_TRUE(fits(row, kColumnFileName)) << row;
    for (int c = 0; c < 5; ++c) {
        EXPECT_GE(list->columnWidth(c), list->horizontalHeader()->sectionSizeHint(c)) << c;
    }
    if (const char* binDir = std::getenv("MIROVAN_BIN_DIR")) {
        dlg->grab().save(QString::fromUtf8(binDir) + "/../download-columns.png");
    }

    auto tip = [&](int row, int column) {
        return ToolTipAt(*list, list->visualItemRect(list->item(row, column)));
    };
    EXPECT_EQ(tip(0, kColumnFileName), QString());
    EXPECT_EQ(tip(0, kColumnProgress), QString());
    list->setColumnWidth(kColumnFileName, 60);  // as the user may narrow it
    EXPECT_EQ(tip(0, kColumnFileName), kH264Name);
    EXPECT_EQ(tip(3, kColumnFileName), QString::fromStdString(longName));
    EXPECT_EQ(tip(0, kColumnIndex), QString());
}
