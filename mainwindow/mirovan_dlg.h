// The main window: the controls of a session with one recording device and the state that the
// handlers and (later) the worker threads share.
#pragma once

#include <QDialog>
#include <QIcon>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "link/connection.h"
#include "link/protocol.h"

class QAction;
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

class CDecoder;
class CVideoRender;
class CDownloadDlg;

// Command id of the about item; a Windows system menu passes it to OnSysCommand.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;

class CMirovanDlg : public QDialog {
    Q_OBJECT

public:
    explicit CMirovanDlg(QWidget* parent = nullptr);
    ~CMirovanDlg() override;

    // Fills in the control defaults and starts what runs beside the window. False when the
    // sockets library does not start; the window then opens without defaults.
    bool InitMainWindow();

    // The about item of the window menu; other command ids are ignored here.
    void OnSysCommand(unsigned nID);

    // Texts shown by the window (public so other parts and tests use the very same strings).
    static constexpr const char* kCaption = "Mirovan";
    static constexpr const char* kAboutItemText = "关于 Mirovan(&A)...";
    static constexpr const char* kDefaultDeviceIp = "192.168.1.28";

    // ---- State of the session, in the order the handlers and threads use it. ----
    QIcon m_hIcon;
    std::string m_strDeviceIp;  // address of the device of the current session
    SharedSocket m_sockCommand{kNoSocket};
    SharedSocket m_sockStream{kNoSocket};
    int32_t m_nSessionId = 0;

    QDateEdit* m_dtStartDate = nullptr;
    QTimeEdit* m_dtStartTime = nullptr;
    QDateEdit* m_dtEndDate = nullptr;
    QTimeEdit* m_dtEndTime = nullptr;
    QTableWidget* m_listRecords = nullptr;
    int32_t m_nMarkedItem = 0;  // row marked while the list has no focus; negative means none

    CDecoder* m_pDecoder = nullptr;
    CVideoRender* m_pRender = nullptr;
    QWidget* m_hVideoWnd = nullptr;  // the video area once InitMainWindow has run
    uint8_t* m_pPicture = nullptr;

    QSlider* m_slider = nullptr;
    std::atomic<int32_t> m_nSpeedLevel{0};
    CDownloadDlg* m_pDownloadDlg = nullptr;
    RecordList m_records{};
    QLabel* m_staticTotal = nullptr;
    QLabel* m_staticTime = nullptr;
    std::atomic<int32_t> m_nTotalSeconds{0};
    std::atomic<uint32_t> m_nStartTime{0};  // milliseconds
    std::atomic<uint32_t> m_nCurTime{0};    // milliseconds
    std::atomic<int32_t> m_nPlayState{0};   // 1 while a recording plays

    // ---- Controls without a member of their own in the session state. ----
    QLineEdit* m_editIp = nullptr;
    QWidget* m_videoArea = nullptr;
    QPushButton* m_btnConnect = nullptr;
    QPushButton* m_btnQuery = nullptr;
    QPushButton* m_btnDownload = nullptr;
    QPushButton* m_btnPlay = nullptr;
    QPushButton* m_btnPause = nullptr;
    QPushButton* m_btnSlowPlay = nullptr;
    QPushButton* m_btnFastPlay = nullptr;
    QPushButton* m_btnStop = nullptr;
    QMenu* m_windowMenu = nullptr;  // stands in for the system menu
    QAction* m_actionAbout = nullptr;

public slots:
    void OnBnClickedConnect();
    void OnBnClickedQuery();
    void OnBnClickedPlay();
    void OnBnClickedPause();
    void OnBnClickedStop();
    void OnBnClickedFastPlay();
    void OnBnClickedSlowPlay();
    void OnBnClickedDownload();
    void OnNMDblclkRecordList(int nItem);  // nItem: the row double-clicked
    void OnNMKillfocusRecordList();
    void OnNMSetfocusRecordList();
    void OnNMReleasedcaptureSlider();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    void CreateControls();
    QWidget* CreateLeftColumnTop();
    QWidget* CreateTimeRange();
    QWidget* CreateListButtons();
    QWidget* CreateSliderRow();
    QWidget* CreatePlaybackButtons();
    void CreateWindowMenu();
    void ConnectHandlers();
    void StartWorkerThreads();
    void StopWorkerThreads();

    // Worker threads watch this flag and are joined before the window object dies.
    std::atomic<bool> m_bQuit{false};
    std::thread m_streamThread;
    std::thread m_progressThread;
};
