// The export window: a thin Qt front end over CRangeExport. It shows the range (from the main
// window's pickers, or SetRange), asks for the file name, shows each recording's progress and
// the whole's, cancels, and ends with the saved file and its manifest line.
//
// How the main window uses it:
//   1. Constructs it hidden, with the main window as parent, and gives it the steps that lend
//      the session's download connection to the export and give it back afterwards
//      (SetLinkSteps): the device serves one download connection per session.
//   2. Its Export button calls ShowForRange(names of the last list, from, to, Command(), ip).
//   3. When the program closes, before the command connection goes away: Shutdown().
#pragma once

#include <QDialog>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/range_export.h"

class QCheckBox;
class QCloseEvent;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

class CExportDlg : public QDialog, private IExportView {
    Q_OBJECT

public:
    static constexpr const char* kTitle = "Export a time range";

    explicit CExportDlg(QWidget* parent = nullptr, DownloadTimings timings = {});
    ~CExportDlg() override;

    // lend(link): open the session's download connection on `link`; giveBack(): open it again
    // for the download window.
    void SetLinkSteps(std::function<void(IDownloadLink&)> lend, std::function<void()> giveBack);

    // Shows the window for the range with the recordings of the last list.
    void ShowForRange(const std::vector<std::string>& names, std::time_t from, std::time_t to,
                      CommandChannel& command, const std::string& device);
    // The range to export, local wall-clock seconds (also for a range picked elsewhere).
    void SetRange(std::time_t from, std::time_t to);

    void Shutdown();
    CRangeExport& Export() { return *m_export; }

public slots:
    void OnBnClickedBrowse();
    void OnBnClickedStart();
    void OnBnClickedCancel();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // IExportView, from any thread.
    void RecordingProgress(int recording, const std::string& text) override;
    void OverallProgress(int percent) override;
    void ShowMessage(const std::string& text) override;
    void Finished(const ExportOutcome& outcome) override;

    void CreateControls();
    void FillRecordings();
    void SetRunning(bool running);

    QDateTimeEdit* m_dtFrom = nullptr;
    QDateTimeEdit* m_dtTo = nullptr;
    QLineEdit* m_editFile = nullptr;
    QPushButton* m_btnBrowse = nullptr;
    QCheckBox* m_checkTimestamps = nullptr;
    QTableWidget* m_listRecordings = nullptr;
    QProgressBar* m_progressOverall = nullptr;
    QLabel* m_labelStatus = nullptr;
    QPushButton* m_btnStart = nullptr;
    QPushButton* m_btnCancel = nullptr;

    std::vector<std::string> m_names;
    CommandChannel* m_command = nullptr;
    std::string m_device;
    std::function<void(IDownloadLink&)> m_lendLink;
    std::function<void()> m_giveBackLink;
    std::unique_ptr<CRangeExport> m_export;
};
