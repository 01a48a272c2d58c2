#include "mainwindow/mirovan_dlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QTableWidget>
#include <QTime>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "download/cut_text_tooltip.h"
#include "download/download_dlg.h"
#include "download/export_dlg.h"
#include "download/thread_handoff.h"
#include "mainwindow/about_dlg.h"
#include "mainwindow/full_screen.h"
#include "mainwindow/key_table.h"
#include "mainwindow/picture_keys.h"
#include "mainwindow/player_controls.h"
#include "mainwindow/program_icon.h"
#include "mainwindow/qt_audio_output.h"
#include "mainwindow/remembered_settings.h"
#include "mainwindow/snapshot_saver.h"
#include "mainwindow/sound_controls.h"
#include "mainwindow/timeline_strip.h"
#include "mainwindow/video_area.h"
#include "playback/playback_rules.h"

namespace {

// How long the stream must have brought no picture before a new zoom redraws the newest one.
constexpr auto kStreamQuiet = std::chrono::milliseconds(100);

// The window was designed at 768 x 397 dialog units; these factors give about 1150 x 645 pixels.
constexpr double kPixelsPerDuX = 1.5;
constexpr double kPixelsPerDuY = 1.625;
int DuX(int du) {
    return static_cast<int>(du * kPixelsPerDuX + 0.5);
}
int DuY(int du) {
    return static_cast<int>(du * kPixelsPerDuY + 0.5);
}

constexpr int kIndexColumnWidth = 50;
constexpr int kFileNameColumnWidth = 270;

// The list and the pickers under it need a little more than the design's 187 units (280 pixels)
// in the fonts of a Linux desktop; the video area gives up the difference.
constexpr int kLeftColumnWidth = 300;

// Height shared by both rows of buttons at the bottom so that they line up.
const int kBottomRowHeight = DuY(24);

QPushButton* MakeButton(const char* text, const char* objectName, QWidget* parent, int widthDu,
                        int heightDu) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromUtf8(objectName));
    // No button is ever the dialog's default: Enter outside a button closes the window instead.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFixedSize(DuX(widthDu), DuY(heightDu));
    button->setAccessibleName(button->text());
    return button;
}

QLabel* MakeLabel(const char* text, const char* objectName, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromUtf8(objectName));
    label->setAccessibleName(label->text());
    return label;
}

// A label that shows a value (a time): assistive technology reads the value itself, as its name
// follows the text; what the value is goes in the description.
QLabel* MakeValueLabel(const char* text, const char* objectName, const char* purpose,
                       QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromUtf8(objectName));
    label->setAccessibleDescription(QString::fromUtf8(purpose));
    return label;
}

// Screen readers and UI automation find a control by this name: its own label or the label next
// to it.
template <typename Widget>
Widget* Named(Widget* widget, const char* accessibleName) {
    widget->setAccessibleName(QString::fromUtf8(accessibleName));
    return widget;
}

std::time_t CalendarSeconds(const QDate& date, const QTime& time) {
    return static_cast<std::time_t>(QDateTime(date, time).toSecsSinceEpoch());
}

// Record names are the device's raw bytes, shown in the local 8-bit encoding.
QString RecordNameText(const std::string& name) {
    return QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()));
}

// The locale's short date, always with a four-digit year so no century is ever guessed.
QString ShortDateFormat() {
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QStringLiteral("yyyy"))) {
        format.replace(QRegularExpression(QStringLiteral("y+")), QStringLiteral("yyyy"));
    }
    return format;
}

QDateEdit* MakeDatePicker(const char* objectName, QWidget* parent) {
    // A picker shows the date of its creation until the user changes it.
    auto* picker = new QDateEdit(QDate::currentDate(), parent);
    picker->setObjectName(QString::fromUtf8(objectName));
    picker->setCalendarPopup(true);
    picker->setDisplayFormat(ShortDateFormat());
    // Dates a local calendar time can hold; the record query converts them that way.
    picker->setDateRange(QDate(1970, 1, 1), QDate(3000, 12, 31));
    return picker;
}

QTimeEdit* MakeTimePicker(const char* objectName, QWidget* parent) {
    auto* picker = new QTimeEdit(QTime::currentTime(), parent);
    picker->setObjectName(QString::fromUtf8(objectName));
    picker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    return picker;
}

QValidator* MakeIpv4Validator(QObject* parent) {
    const QString octet = QStringLiteral("(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)");
    const QRegularExpression dotted(QStringLiteral("^%1(?:\\.%1){3}$").arg(octet));
    return new QRegularExpressionValidator(dotted, parent);
}

}  // namespace

CMirovanDlg::CMirovanDlg(QWidget* parent, const QString& deviceIp, DevicePorts ports)
    : QDialog(parent), m_hIcon(LoadProgramIcon()), initialDeviceIp_(deviceIp), ports_(ports) {
    setObjectName(QStringLiteral("CMirovanDlg"));
    setWindowTitle(QString::fromUtf8(kCaption));
    // Caption bar, window menu and a maximise box; the window can be resized.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    CreateControls();
    m_core = std::make_unique<CMirovanCore>(*this, m_hVideoWnd, ports_);
    CreateSoundControls();
    CreateWindowMenu();
    ConnectHandlers();
    ConnectPicture();
    // The design's size plus the timeline's row, so the other controls start at their sizes.
    const int timelineRow = m_timeline->sizeHint().height() + DuY(6);
    resize(QSize(DuX(768), DuY(397) + timelineRow).expandedTo(minimumSizeHint()));
    OnInitDialog();
    CreateReviewTools();
}

CMirovanDlg::~CMirovanDlg() {
    if (m_fullScreen != nullptr) m_fullScreen->Leave();
    EndBackgroundWork();
}

// Closing the window ends the program's work: a running download or export only once the user
// agrees (its current file then closed as Stop leaves it); the threads of both windows are
// stopped and joined.
void CMirovanDlg::done(int result) {
    if (!MayClose()) return;  // the window stays open; a close box's close is ignored
    m_fullScreen->Leave();
    m_settings->SaveWindowPlace();
    EndBackgroundWork();
    QDialog::done(result);
}

bool CMirovanDlg::MayClose() {
    const bool downloading =
        m_pDownloadDlg != nullptr && m_pDownloadDlg->Core().m_bDownloading.load() != 0;
    const bool exporting = m_pExportDlg != nullptr && m_pExportDlg->Export().Running();
    if (!downloading && !exporting) return true;
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kCaption),
                    QString::fromUtf8(downloading ? kDownloadRunning : kExportRunning),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("closeWhileTransferring"));
    QPushButton* stop =
        box.addButton(QString::fromUtf8(kStopAndClose), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(QString::fromUtf8(kKeepRunning), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    if (box.clickedButton() != stop) return false;
    // The transfer may have ended while the question was open; stopping it then does nothing.
    if (m_pDownloadDlg != nullptr) m_pDownloadDlg->OnBnClickedStop();
    if (m_pExportDlg != nullptr && m_pExportDlg->Export().Running())
        m_pExportDlg->OnBnClickedCancel();
    return true;
}

// The download uses the core's command connection, so it ends first.
void CMirovanDlg::EndBackgroundWork() {
    if (m_pExportDlg != nullptr) m_pExportDlg->Shutdown();
    if (m_pDownloadDlg != nullptr) m_pDownloadDlg->Shutdown();
    m_core->StopWorkerThreads();
}

void CMirovanDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);
    InitMainWindow();
}

bool CMirovanDlg::InitMainWindow() {
    if (!StartSockets()) return false;

    m_listRecords->setShowGrid(true);
    m_listRecords->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listRecords->setColumnCount(2);
    const char* headers[] = {"Index", "Record File Name"};
    for (int column = 0; column < 2; ++column) {
        auto* item = new QTableWidgetItem(QString::fromUtf8(headers[column]));
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_listRecords->setHorizontalHeaderItem(column, item);
    }
    m_listRecords->setColumnWidth(0, kIndexColumnWidth);
    m_listRecords->setColumnWidth(1, kFileNameColumnWidth);

    m_editIp->setText(initialDeviceIp_.isEmpty() ? QString::fromUtf8(kDefaultDeviceIp)
                                                 : initialDeviceIp_);

    // The time pickers take today's whole day; the date pickers keep their creation date.
    m_dtStartTime->setTime(QTime(0, 0, 0));
    m_dtEndTime->setTime(QTime(23, 59, 59));

    m_core->StartWorkerThreads();
    if (m_pDownloadDlg == nullptr) {
        m_pDownloadDlg = new CDownloadDlg(this);  // hidden until the Download button shows it
        m_core->SetDownloadLink(&m_pDownloadDlg->DownloadLink());
    }
    if (m_pExportDlg == nullptr) {
        m_pExportDlg = new CExportDlg(this);
        // The device serves one download connection per session: the export borrows it, and
        // each side's first request waits until the device has taken the connection over.
        auto move = [this](CDownloadCore& holder, IDownloadLink& borrower) {
            if (!m_core->m_strDeviceIp.empty())
                LendDownloadLink(holder, borrower, m_core->m_nSessionId,
                                 m_core->m_strDeviceIp.c_str(), kDownloadPort);
        };
        m_pExportDlg->SetLinkSteps(
            [this, move](IDownloadLink& link) { move(m_pDownloadDlg->Core(), link); },
            [this, move] {
                move(m_pExportDlg->Export().DownloadLink(), m_pDownloadDlg->DownloadLink());
            });
    }
    // The download dialog is created here, hidden, once the download window exists.
    return true;
}

void CMirovanDlg::OnSysCommand(unsigned nID) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout(this);
        dlgAbout.exec();
    }
}

// ---------------------------------------------------------------------------------------------
// Controls and their arrangement: a left column with the address, the record list, the time
// range and the list's buttons; on the right the video area, the position slider with the times,
// and the playback buttons. Both bottom rows of buttons line up.

void CMirovanDlg::CreateControls() {
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    left->addWidget(CreateLeftColumnTop());
    left->addSpacing(DuY(7));
    left->addWidget(CreateRecordList(), 1);
    left->addSpacing(DuY(8));
    left->addWidget(CreateTimeRange());
    left->addSpacing(DuY(8));
    left->addWidget(CreateListButtons());

    auto* leftColumn = new QWidget(this);
    leftColumn->setFixedWidth(kLeftColumnWidth);
    left->setContentsMargins(0, 0, 0, 0);
    leftColumn->setLayout(left);

    auto* right = new QVBoxLayout;
    right->setSpacing(0);
    right->setContentsMargins(0, 0, 0, 0);
    m_hVideoWnd = Named(new CVideoArea(this), "video area");
    m_hVideoWnd->setObjectName(QStringLiteral("videoArea"));
    m_hVideoWnd->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    right->addWidget(m_hVideoWnd, 1);
    right->addSpacing(DuY(6));
    m_timeline = new CTimelineStrip(this);
    right->addWidget(m_timeline);
    right->addSpacing(DuY(10));
    m_videoColumn = right;
    right->addWidget(CreateSliderRow());
    right->addSpacing(DuY(7));
    right->addWidget(CreatePlaybackButtons());

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(DuX(7), DuY(7), DuX(7), DuY(14));
    columns->setSpacing(DuX(7));
    columns->addWidget(leftColumn);
    columns->addLayout(right, 1);
}

QWidget* CMirovanDlg::CreateRecordList() {
    m_listRecords = Named(new QTableWidget(this), "Record list");
    m_listRecords->setObjectName(QStringLiteral("m_listRecords"));
    m_listRecords->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_listRecords->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listRecords->setShowGrid(false);  // grid lines come with the columns
    m_listRecords->verticalHeader()->setVisible(false);
    m_listRecords->horizontalHeader()->setHighlightSections(false);
    m_listRecords->setWordWrap(false);
    // A name the column cuts shows whole in its tooltip.
    m_listRecords->setItemDelegate(new CCutTextToolTip(m_listRecords));
    // The selection shows only while the list has the focus; a marked row stands in otherwise.
    QPalette palette = m_listRecords->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Base));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Text));
    m_listRecords->setPalette(palette);
    return m_listRecords;
}

QWidget* CMirovanDlg::CreateLeftColumnTop() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(DuX(2), 0, 0, 0);
    layout->setSpacing(DuX(8));
    layout->addWidget(MakeLabel("IP：", "labelIp", row));
    m_editIp = Named(new QLineEdit(row), "IP");
    m_editIp->setObjectName(QStringLiteral("editIp"));
    m_editIp->setValidator(MakeIpv4Validator(m_editIp));
    m_editIp->setFixedSize(DuX(100), DuY(15));
    layout->addWidget(m_editIp);
    layout->addStretch(1);
    m_btnConnect = MakeButton("connect", "btnConnect", row, 48, 15);
    layout->addWidget(m_btnConnect);
    return row;
}

QWidget* CMirovanDlg::CreateTimeRange() {
    auto* area = new QWidget(this);
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(DuX(6), 0, 0, 0);
    grid->setHorizontalSpacing(DuX(4));
    grid->setVerticalSpacing(DuY(4));
    m_dtStartDate = Named(MakeDatePicker("m_dtStartDate", area), "start time: date");
    m_dtStartTime = Named(MakeTimePicker("m_dtStartTime", area), "start time: time of day");
    m_dtEndDate = Named(MakeDatePicker("m_dtEndDate", area), "end time: date");
    m_dtEndTime = Named(MakeTimePicker("m_dtEndTime", area), "end time: time of day");
    grid->addWidget(MakeLabel("start time：", "labelStartTime", area), 0, 0);
    grid->addWidget(m_dtStartDate, 0, 1);
    grid->addWidget(m_dtStartTime, 0, 2);
    grid->addWidget(MakeLabel("end time：", "labelEndTime", area), 1, 0);
    grid->addWidget(m_dtEndDate, 1, 1);
    grid->addWidget(m_dtEndTime, 1, 2);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(2, 2);
    return area;
}

QWidget* CMirovanDlg::CreateListButtons() {
    auto* row = new QWidget(this);
    row->setFixedHeight(kBottomRowHeight);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(DuX(10), 0, 0, 0);
    layout->setSpacing(DuX(24));
    m_btnQuery = MakeButton("Query", "btnQuery", row, 72, 24);
    m_btnDownload = MakeButton("Download", "btnDownload", row, 72, 24);
    layout->addWidget(m_btnQuery, 0, Qt::AlignTop);
    layout->addWidget(m_btnDownload, 0, Qt::AlignTop);
    layout->addStretch(1);
    return row;
}

QWidget* CMirovanDlg::CreateSliderRow() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(DuX(4), 0, 0, 0);
    layout->setSpacing(DuX(4));
    m_slider = Named(new QSlider(Qt::Horizontal, row), "playback position");
    m_slider->setObjectName(QStringLiteral("m_slider"));
    m_slider->setTickPosition(QSlider::NoTicks);
    m_slider->setFixedHeight(DuY(20));
    m_staticTime = MakeValueLabel("00:00:00", "m_staticTime", "elapsed time", row);
    m_staticTotal = MakeValueLabel("/  00:00:00", "m_staticTotal", "total time", row);
    // The range export, at the end of the time row: the slider gives up the room, so the
    // window keeps its size.
    m_btnExport = MakeButton("Export", "btnExport", row, 40, 14);
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_staticTime);
    layout->addWidget(m_staticTotal);
    layout->addSpacing(DuX(8));
    layout->addWidget(m_btnExport);
    return row;
}

// Made after every other control, so they come last in the tab order; shown beside the times.
void CMirovanDlg::CreateSoundControls() {
    m_audioOutput = new CQtAudioOutput(this);
    m_core->SetAudioOutput(m_audioOutput);
    m_soundControls = new CSoundControls(m_core->Sound(), this);
    m_soundControls->FollowSpeedLevel(m_core->m_nSpeedLevel);
    m_staticTotal->parentWidget()->layout()->addWidget(m_soundControls);
}

QWidget* CMirovanDlg::CreatePlaybackButtons() {
    auto* row = new QWidget(this);
    row->setFixedHeight(kBottomRowHeight);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(DuX(64), 0, 0, 0);
    layout->setSpacing(DuX(31));
    m_btnPlay = MakeButton("Play", "btnPlay", row, 59, 23);
    m_btnPause = MakeButton("Pause", "btnPause", row, 59, 23);
    m_btnSlowPlay = MakeButton("Slow Play", "btnSlowPlay", row, 59, 23);
    m_btnFastPlay = MakeButton("Fast Play", "btnFastPlay", row, 59, 23);
    m_btnStop = MakeButton("Stop", "btnStop", row, 59, 23);
    for (QPushButton* button : {m_btnPlay, m_btnPause, m_btnSlowPlay, m_btnFastPlay, m_btnStop}) {
        layout->addWidget(button, 0, Qt::AlignTop);
    }
    layout->addStretch(1);
    return row;
}

// The window menu carries the about item after a separator. On Windows this belongs in the
// real system menu (GetSystemMenu + WM_SYSCOMMAND); here the window's context menu holds it.
void CMirovanDlg::CreateWindowMenu() {
    m_windowMenu = new QMenu(this);
    m_windowMenu->setObjectName(QStringLiteral("windowMenu"));
    const QString aboutText = QString::fromUtf8(kAboutItemText);
    if (aboutText.isEmpty()) return;
    m_windowMenu->addSeparator();
    m_actionAbout = m_windowMenu->addAction(aboutText);
    m_actionAbout->setObjectName(QStringLiteral("actionAbout"));
    connect(m_actionAbout, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
}

// The video area's zoom, snapshot and context menu.
void CMirovanDlg::ConnectPicture() {
    // While the stream delivers pictures the next one shows a new view. When none came for a
    // moment (paused, stopped, or only key frames drawn), the newest picture is drawn again now;
    // when one came just before the change, once more after the moment unless another came.
    auto* redrawLater = new QTimer(this);
    redrawLater->setSingleShot(true);
    redrawLater->setInterval(kStreamQuiet);
    const auto redrawIfQuiet = [this] { return m_core->Shown().RedrawIfQuiet(kStreamQuiet); };
    connect(redrawLater, &QTimer::timeout, this, [redrawIfQuiet] { redrawIfQuiet(); });
    connect(m_hVideoWnd, &CVideoArea::viewChanged, this, [redrawLater, redrawIfQuiet] {
        if (!redrawIfQuiet()) redrawLater->start();
    });
    // Its own child: destroyed with the window, it finishes a snapshot still being written.
    auto* snapshots = new CSnapshotSaver(this);
    connect(snapshots, &CSnapshotSaver::Finished, m_hVideoWnd, &CVideoArea::ShowNote);
    connect(m_hVideoWnd, &CVideoArea::snapshotRequested, this,
            [this, snapshots] { snapshots->Save(*m_core); });
    m_hVideoWnd->AddMenuActions(m_windowMenu->actions());
}

void CMirovanDlg::ConnectHandlers() {
    connect(m_btnConnect, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedConnect);
    connect(m_btnQuery, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedQuery);
    connect(m_btnPlay, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedPlay);
    connect(m_btnPause, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedPause);
    connect(m_btnStop, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedStop);
    connect(m_btnFastPlay, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedFastPlay);
    connect(m_btnSlowPlay, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedSlowPlay);
    connect(m_btnDownload, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedDownload);
    connect(m_btnExport, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedExport);
    connect(m_timeline, &CTimelineStrip::ExportRequested, m_btnExport, &QPushButton::click);
    connect(m_slider, &QSlider::sliderMoved, this, &CMirovanDlg::OnSliderMoved);
    connect(m_listRecords, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { OnNMDblclkRecordList(row); });
    // The list's focus changes and the slider's mouse release arrive through the event filter.
    m_listRecords->installEventFilter(this);
    m_slider->installEventFilter(this);
}

void CMirovanDlg::CreateReviewTools() {
    m_player = new CPlayerControls(
        *this, *m_core,
        {m_listRecords, m_slider, m_staticTime, m_staticTotal, m_btnPlay, m_btnPause, m_btnSlowPlay,
         m_btnFastPlay, m_btnStop, m_hVideoWnd, m_timeline});
    m_fullScreen = new CFullScreen(m_hVideoWnd, m_videoColumn, this,
                                   [player = m_player] { return player->InfoText(); });
    m_keys = new CKeyTable(this);
    m_keys->Serve(this);
    m_keys->Serve(m_fullScreen->Window());
    m_player->AddKeys(*m_keys, *m_fullScreen);
    BindPictureKeys(*m_keys, *m_hVideoWnd);
    m_keys->Bind(Qt::Key_M, [this] {
        m_soundControls->ToggleMute();
        return true;
    });
    m_settings = new CRememberedSettings(*this, *m_core, *m_editIp, *m_btnConnect);
    if (m_pDownloadDlg != nullptr) m_settings->AttachDownloadDialog(*m_pDownloadDlg);
    connect(m_btnQuery, &QPushButton::clicked, this, &CMirovanDlg::ShowQueryOnTimeline);
    ShowQueryOnTimeline();  // the pickers' range, empty until the first query
}

// After the query's handler: the timeline shows the queried range and the listed recordings.
void CMirovanDlg::ShowQueryOnTimeline() {
    const QDateTime start(m_dtStartDate->date(), m_dtStartTime->time());
    const QDateTime end(m_dtEndDate->date(), m_dtEndTime->time());
    m_timeline->SetRecords(start.toSecsSinceEpoch(), end.toSecsSinceEpoch(), m_core->RecordNames());
}

bool CMirovanDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_listRecords) {
        if (event->type() == QEvent::FocusIn) OnNMSetfocusRecordList();
        if (event->type() == QEvent::FocusOut) OnNMKillfocusRecordList();
    } else if (watched == m_slider && event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // A click on the groove seeks as well as a drag of the handle does; the slider takes its
        // new position first, so the seek is handled once this release has been processed.
        QMetaObject::invokeMethod(this, &CMirovanDlg::OnNMReleasedcaptureSlider,
                                  Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, event);
}

// Escape closes the window (QDialog's own handling); Enter closes it too unless the focus is on
// a push button, which Enter then clicks.
void CMirovanDlg::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
        button->click();
    } else {
        reject();
    }
}

void CMirovanDlg::contextMenuEvent(QContextMenuEvent* event) {
    if (!m_windowMenu->isEmpty()) m_windowMenu->exec(event->globalPos());
}

// ---------------------------------------------------------------------------------------------
// Handlers: each hands the click and what the controls hold to the core.

void CMirovanDlg::OnBnClickedConnect() {
    m_core->OnBnClickedConnect(m_editIp->text().toStdString());
}

void CMirovanDlg::OnBnClickedQuery() {
    m_core->OnBnClickedQuery(CalendarSeconds(m_dtStartDate->date(), QTime(0, 0)),
                             CalendarSeconds(m_dtStartTime->date(), m_dtStartTime->time()),
                             CalendarSeconds(m_dtEndDate->date(), QTime(0, 0)),
                             CalendarSeconds(m_dtEndTime->date(), m_dtEndTime->time()));
}

void CMirovanDlg::OnBnClickedPlay() {
    m_core->OnBnClickedPlay();
}
void CMirovanDlg::OnBnClickedPause() {
    m_core->OnBnClickedPause();
}
void CMirovanDlg::OnBnClickedStop() {
    m_core->OnBnClickedStop();
}
void CMirovanDlg::OnBnClickedFastPlay() {
    m_core->OnBnClickedFastPlay();
}
void CMirovanDlg::OnBnClickedSlowPlay() {
    m_core->OnBnClickedSlowPlay();
}
void CMirovanDlg::OnBnClickedDownload() {
    if (m_pDownloadDlg != nullptr && m_pDownloadDlg->isVisible()) return;
    if (m_core->Records().empty() || m_pDownloadDlg == nullptr) return;
    m_pDownloadDlg->ShowForRecords(m_core->Records(), m_core->Command());
}
// The range selected on the timeline, else the four pickers', over the recordings of the last
// list; not while a download holds the download connection.
void CMirovanDlg::OnBnClickedExport() {
    if (m_pExportDlg == nullptr || m_pDownloadDlg == nullptr) return;
    if (m_pDownloadDlg->Core().TransferRunning()) return;
    m_pExportDlg->ShowForRange(m_core->RecordNames(),
                               CalendarSeconds(m_dtStartDate->date(), m_dtStartTime->time()),
                               CalendarSeconds(m_dtEndDate->date(), m_dtEndTime->time()),
                               m_core->Command(), m_core->m_strDeviceIp);
    if (const auto picked = m_timeline->Selection())
        m_pExportDlg->SetRange(picked->from, picked->to);
}
void CMirovanDlg::OnNMDblclkRecordList(int nItem) {
    m_core->OnNMDblclkRecordList(nItem);
}
void CMirovanDlg::OnNMKillfocusRecordList() {
    m_core->OnNMKillfocusRecordList(m_listRecords->currentRow());
}
void CMirovanDlg::OnNMSetfocusRecordList() {
    m_core->OnNMSetfocusRecordList();
}
void CMirovanDlg::OnNMReleasedcaptureSlider() {
    m_core->OnNMReleasedcaptureSlider(m_slider->value());
}

// ---------------------------------------------------------------------------------------------
// What the core shows. The clock's two calls come from its own thread and are queued onto the
// window's thread; queued rather than blocking, so closing the window never waits on them.

void CMirovanDlg::ShowMessage(const std::string& text) {
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kCaption), QString::fromStdString(text),
                    QMessageBox::Ok, this);
    box.exec();
}

void CMirovanDlg::ShowPrompt(const std::string& text, const std::string& caption) {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok, this);
    box.exec();
}

void CMirovanDlg::ShowRecords(const std::vector<std::string>& names) {
    m_listRecords->setRowCount(0);
    m_listRecords->setRowCount(static_cast<int>(names.size()));
    for (int row = 0; row < static_cast<int>(names.size()); ++row) {
        m_listRecords->setItem(row, 0, new QTableWidgetItem(QString::number(row + 1)));
        m_listRecords->setItem(row, 1, new QTableWidgetItem(RecordNameText(names[row])));
    }
}

int CMirovanDlg::FirstSelectedRow() {
    int first = -1;
    for (const QModelIndex& index : m_listRecords->selectionModel()->selectedRows()) {
        if (first < 0 || index.row() < first) first = index.row();
    }
    return first;
}

void CMirovanDlg::SetSliderRange(int32_t maximum) {
    m_slider->setRange(0, maximum);
}

void CMirovanDlg::SetTotalTimeText(const std::string& text) {
    m_staticTotal->setText(QString::fromStdString(text));
}

void CMirovanDlg::SetRowMarked(int row, bool marked) {
    const QBrush brush =
        marked ? m_listRecords->palette().brush(QPalette::Active, QPalette::Highlight) : QBrush();
    const QBrush text =
        marked ? m_listRecords->palette().brush(QPalette::Active, QPalette::HighlightedText)
               : QBrush();
    for (int column = 0; column < m_listRecords->columnCount(); ++column) {
        if (QTableWidgetItem* item = m_listRecords->item(row, column)) {
            item->setBackground(brush);
            item->setForeground(text);
        }
    }
}

// While the user holds the handle the clock leaves the slider and the elapsed text alone: they
// show where the user is dragging to, and the release seeks there.
void CMirovanDlg::SetSliderPosition(int32_t seconds) {
    PostTo(m_slider, [slider = m_slider, seconds] {
        if (!slider->isSliderDown()) slider->setValue(seconds);
    });
}

void CMirovanDlg::SetElapsedTimeText(const std::string& text) {
    PostTo(m_staticTime,
           [slider = m_slider, label = m_staticTime, text = QString::fromStdString(text)] {
               if (!slider->isSliderDown()) label->setText(text);
           });
}

void CMirovanDlg::OnSliderMoved(int position) {
    m_staticTime->setText(
        QString::fromStdString(ElapsedTimeText(static_cast<uint32_t>(std::max(position, 0)))));
}
