// The main window: the controls of a session with one recording device. Its behaviour lives in
// CMirovanCore; the window shows what the core tells it and hands it each click.
#pragma once

#include <QDialog>
#include <QIcon>

#include <memory>
#include <string>
#include <vector>

#include "playback/mirovan_core.h"
#include "playback/mirovan_view.h"

class QAction;
class QBoxLayout;
class QContextMenuEvent;
class QDateEdit;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QTableWidget;
class QTimeEdit;
class QWidget;
class CVideoArea;
class CDownloadDlg;
class CExportDlg;
class CFullScreen;
class CKeyTable;
class CPlayerControls;
class CRememberedSettings;
class CTimelineStrip;
class CQtAudioOutput;
class CSoundControls;

// Command id of the about item; a Windows system menu passes it to OnSysCommand.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;

class CMirovanDlg : public QDialog, public IMirovanView {
    Q_OBJECT

public:
    // deviceIp: the address to put in the IP field instead of the factory address (may be empty).
    explicit CMirovanDlg(QWidget* parent = nullptr, const QString& deviceIp = {},
                         DevicePorts ports = {});
    ~CMirovanDlg() override;

    // Fills in the control defaults and starts what runs beside the window. False when the
    // sockets library does not start; the window then opens without defaults.
    bool InitMainWindow();

    // The about item of the window menu; other command ids are ignored here.
    void OnSysCommand(unsigned nID);

    const QIcon& Icon() const { return m_hIcon; }
    // The behaviour and state behind the window (tests and the download dialog use it).
    CMirovanCore& Core() { return *m_core; }

    // Texts shown by the window (public so other parts and tests use the very same strings).
    static constexpr const char* kCaption = "Mirovan";
    static constexpr const char* kAboutItemText = "关于 Mirovan(&A)...";
    static constexpr const char* kDefaultDeviceIp = "192.168.1.28";
    // Asked before a close that would end a running transfer.
    static constexpr const char* kDownloadRunning = "A download is running. Stop it and close?";
    static constexpr const char* kExportRunning = "An export is running. Stop it and close?";
    static constexpr const char* kStopAndClose = "Stop and close";
    static constexpr const char* kKeepRunning = "Keep running";

public slots:
    void OnBnClickedConnect();
    void OnBnClickedQuery();
    void OnBnClickedPlay();
    void OnBnClickedPause();
    void OnBnClickedStop();
    void OnBnClickedFastPlay();
    void OnBnClickedSlowPlay();
    void OnBnClickedDownload();
    void OnBnClickedExport();
    void OnNMDblclkRecordList(int nItem);  // nItem: the row double-clicked
    void OnNMKillfocusRecordList();
    void OnNMSetfocusRecordList();
    void OnNMReleasedcaptureSlider();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    // IMirovanView
    void ShowMessage(const std::string& text) override;
    void ShowPrompt(const std::string& text, const std::string& caption) override;
    void ShowRecords(const std::vector<std::string>& names) override;
    int FirstSelectedRow() override;
    void SetSliderRange(int32_t maximum) override;
    void SetTotalTimeText(const std::string& text) override;
    void SetRowMarked(int row, bool marked) override;
    void SetSliderPosition(int32_t seconds) override;
    void SetElapsedTimeText(const std::string& text) override;

    void OnInitDialog();
    void CreateControls();
    QWidget* CreateLeftColumnTop();
    QWidget* CreateRecordList();
    QWidget* CreateTimeRange();
    QWidget* CreateListButtons();
    QWidget* CreateSliderRow();
    QWidget* CreatePlaybackButtons();
    void CreateWindowMenu();
    void CreateSoundControls();
    void ConnectHandlers();
    // The timeline, the keys, full screen and the remembered settings, beside the controls.
    void CreateReviewTools();
    void ShowQueryOnTimeline();
    void ConnectPicture();
    void EndBackgroundWork();
    // True when nothing would be lost by closing, or the user chose to stop the running download
    // or export (stopped as its Stop or Cancel button does) and close.
    bool MayClose();
    // The handle dragged by the user: the elapsed text shows where it stands.
    void OnSliderMoved(int position);

    QIcon m_hIcon;
    QString initialDeviceIp_;
    DevicePorts ports_;

    QLineEdit* m_editIp = nullptr;
    QPushButton* m_btnConnect = nullptr;
    QTableWidget* m_listRecords = nullptr;
    QDateEdit* m_dtStartDate = nullptr;
    QTimeEdit* m_dtStartTime = nullptr;
    QDateEdit* m_dtEndDate = nullptr;
    QTimeEdit* m_dtEndTime = nullptr;
    QPushButton* m_btnQuery = nullptr;
    QPushButton* m_btnDownload = nullptr;
    QPushButton* m_btnExport = nullptr;
    CVideoArea* m_hVideoWnd = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_staticTime = nullptr;
    QLabel* m_staticTotal = nullptr;
    QPushButton* m_btnPlay = nullptr;
    QPushButton* m_btnPause = nullptr;
    QPushButton* m_btnSlowPlay = nullptr;
    QPushButton* m_btnFastPlay = nullptr;
    QPushButton* m_btnStop = nullptr;
    QMenu* m_windowMenu = nullptr;  // stands in for the system menu
    QAction* m_actionAbout = nullptr;
    QBoxLayout* m_videoColumn = nullptr;  // the video area, the timeline, the slider, the buttons
    CTimelineStrip* m_timeline = nullptr;
    CPlayerControls* m_player = nullptr;
    CKeyTable* m_keys = nullptr;
    CFullScreen* m_fullScreen = nullptr;
    CRememberedSettings* m_settings = nullptr;

    std::unique_ptr<CMirovanCore> m_core;     // made after the video area it draws into
    CDownloadDlg* m_pDownloadDlg = nullptr;   // a child window, made hidden at start
    CExportDlg* m_pExportDlg = nullptr;       // a child window, made hidden at start
    CQtAudioOutput* m_audioOutput = nullptr;  // children: they outlive the core's threads
    CSoundControls* m_soundControls = nullptr;
};
