// The download dialog: a thin Qt front end over CDownloadCore. It builds the controls, forwards
// each handler to the core and shows what the core tells it through IDownloadView.
//
// How the main window uses it:
//   1. At start it constructs the dialog hidden, with the main window as parent:
//        m_pDownloadDlg = new CDownloadDlg(this);
//      and passes DownloadLink() to its connect step, which calls OpenDownloadLink.
//   2. Its Download button, after its own checks (dialog not visible, records present), calls
//        m_pDownloadDlg->ShowForRecords(m_records, Command());
//   3. When the program closes, before the command connection and its channel go away:
//        m_pDownloadDlg->Shutdown();
#pragma once

#include <QDialog>

#include <memory>
#include <mutex>
#include <vector>

#include "download/download_core.h"
#include "download/download_view.h"

class QCloseEvent;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class CSelectAllHeader;

class CDownloadDlg : public QDialog, private IDownloadView {
    Q_OBJECT

public:
    static constexpr const char* kTitle = "Download";

    // Builds the hidden dialog and its core (whose receive thread starts here).
    explicit CDownloadDlg(QWidget* parent = nullptr, DownloadTimings timings = {});
    ~CDownloadDlg() override;  // Shutdown()

    // The download side of the connect step.
    IDownloadLink& DownloadLink() { return *m_core; }

    // The Download button's part here: resets the Save Type box to ".mp4", puts one unticked
    // row per record (while a download runs its rows stay), shows the folder a download will
    // save into in the path box (empty when none was chosen) and shows the dialog. Requests go out
    // on `command`, one exchange at a time under its mutex.
    void ShowForRecords(const std::vector<std::string>& records, CommandChannel& command);

    // At program close: ends any download at once (the current MP4 closed and playable,
    // finished files untouched) and stops and joins the download threads. Safe to call twice.
    void Shutdown();

    CDownloadCore& Core() { return *m_core; }
    // The select-all box as the header shows it.
    int HeaderBox() const;

public slots:
    void OnBnClickedBrowse();
    void OnBnClickedStart();
    void OnBnClickedStop();
    void OnHdnItemclickList(int nSection);
    void OnLvnItemchangedList(QTableWidgetItem* item);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // IDownloadView
    void ShowMessage(const std::string& text, MessageIcon icon,
                     const std::string& caption) override;
    void SetCellText(int row, int column, const std::string& text) override;
    bool IsRowTicked(int row) override;
    void EnableSettings(bool enabled) override;
    void FillRows(const std::vector<std::string>& names) override;
    std::optional<std::string> PickFolder(const std::string& title) override;
    void ShowSavePath(const std::string& path) override;
    int SaveTypeIndex() override;

    void CreateControls();
    // Widths for the fonts in use, the file name column also for `names`.
    void SizeColumns(const std::vector<std::string>& names);
    // Runs `work` on the window thread: at once when called there, else queued.
    template <typename Work>
    void OnWindowThread(Work&& work);
    void SetAllTicks(bool ticked);

    QTableWidget* m_listFiles = nullptr;
    CSelectAllHeader* m_header = nullptr;
    QComboBox* m_comboSaveType = nullptr;
    QLineEdit* m_editPath = nullptr;
    QPushButton* m_btnBrowse = nullptr;
    QPushButton* m_btnStart = nullptr;
    QPushButton* m_btnStop = nullptr;

    // The rows' ticks as the window shows them, readable from the transfer thread.
    std::mutex m_tickLock;
    std::vector<char> m_ticks;
    bool m_bFilling = false;

    std::unique_ptr<CDownloadCore> m_core;
};
