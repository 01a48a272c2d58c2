// The export window under a real X server: a range set from outside, its recordings listed, an
// export from the simulator driven through the window, ending with the file and where it is.
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "download/export_dlg.h"
#include "export_fixture.h"
#include "gui_helpers.h"

namespace {

using namespace export_fixture;

TEST(ExportDlg, ExportsTheRangeWithProgressAndSaysWhereTheFileIs) {
    MessageLog log;
    auto sim = StartSim(DefaultOptions(), log, ExportRecordings());
    SimClient client;
    ASSERT_TRUE(client.Handshake());
    CommandChannel channel{client.command};
    std::vector<std::string> names = QueryExportDay(client, channel);
    testing_support::TempDir folder{"export-dlg"};
    // The default reply and idle limits: a loaded machine may answer slowly, and this test is
    // not about giving up. Only the pause between recordings is short.
    CExportDlg dlg(nullptr, DownloadTimings{.endPauseMs = 50});
    int lent = 0, givenBack = 0;
    dlg.SetLinkSteps(
        [&](IDownloadLink& link) {
            ++lent;
            link.OpenDownloadLink(client.sessionId, "127.0.0.1", kDownloadPort);
        },
        [&] { ++givenBack; });
    dlg.ShowForRange(names, At10(0), At10(30), channel, "127.0.0.1");
    ASSERT_TRUE(WaitUntilActive(dlg));
    dlg.SetRange(At10(3), At10(12));  // as a range picked elsewhere
    auto* list = dlg.findChild<QTableWidget*>("exportRecordings");
    auto* file = dlg.findChild<QLineEdit*>("exportFile");
    auto* start = dlg.findChild<QPushButton*>("exportStart");
    auto* status = dlg.findChild<QLabel*>("exportStatus");
    auto* overall = dlg.findChild<QProgressBar*>("exportOverall");
    ASSERT_TRUE(list && file && start && status && overall);
    EXPECT_EQ(list->rowCount(), 2);

    file->setText(QString::fromStdString((folder / "incident").string()));
    start->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return givenBack == 1; }, 30000))
        << status->text().toStdString();
    EXPECT_EQ(lent, 1);
    EXPECT_TRUE(status->text().contains("incident.mp4")) << status->text().toStdString();
    EXPECT_EQ(overall->value(), 100);
    EXPECT_TRUE(std::filesystem::exists(folder / "incident.mp4"));
    EXPECT_TRUE(std::filesystem::exists(folder / CDownloadManifest::kFileName));
    if (const char* shot = std::getenv("MIROVAN_EXPORT_SCREENSHOT")) {
        QTest::qWait(200);  // the status text laid out
        dlg.grab().save(shot);
    }
}

// An export that fails keeps nothing and says so: the overall bar does not stand full, the
// status says it failed, and the Export button, enabled again, offers to try again.
TEST(ExportDlg, AFailedExportShowsAsFailedAndOffersATry) {
    MessageLog log;
    SimOptions options = DefaultOptions();
    options.faults.closeAfter[static_cast<int>(Channel::Download)] = 5;
    auto sim = StartSim(options, log, ExportRecordings());
    SimClient client;
    ASSERT_TRUE(client.Handshake());
    CommandChannel channel{client.command};
    std::vector<std::string> names = QueryExportDay(client, channel);
    testing_support::TempDir folder{"export-dlg-failed"};
    CExportDlg dlg(nullptr, DownloadTimings{2000, 3000, 50});
    int givenBack = 0;
    dlg.SetLinkSteps(
        [&](IDownloadLink& link) {
            link.OpenDownloadLink(client.sessionId, "127.0.0.1", kDownloadPort);
        },
        [&] { ++givenBack; });
    dlg.ShowForRange(names, At10(1), At10(12), channel, "127.0.0.1");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* file = dlg.findChild<QLineEdit*>("exportFile");
    auto* start = dlg.findChild<QPushButton*>("exportStart");
    auto* status = dlg.findChild<QLabel*>("exportStatus");
    auto* overall = dlg.findChild<QProgressBar*>("exportOverall");
    ASSERT_TRUE(file && start && status && overall);
    file->setText(QString::fromStdString((folder / "incident").string()));
    start->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return givenBack == 1; }, 30000))
        << status->text().toStdString();
    QTest::qWait(100);  // progress queued before the end has been shown
    EXPECT_TRUE(status->text().startsWith("Export failed")) << status->text().toStdString();
    EXPECT_EQ(overall->value(), 0);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(start->text(), QStringLiteral("Try again"));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
