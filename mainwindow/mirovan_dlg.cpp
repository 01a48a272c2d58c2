#include "mainwindow/mirovan_dlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDate>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QTableWidget>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "mainwindow/about_dlg.h"
#include "mainwindow/program_icon.h"

namespace {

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
    return button;
}

QLabel* MakeLabel(const char* text, const char* objectName, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromUtf8(objectName));
    return label;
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

CMirovanDlg::CMirovanDlg(QWidget* parent) : QDialog(parent), m_hIcon(LoadProgramIcon()) {
    setObjectName(QStringLiteral("CMirovanDlg"));
    setWindowTitle(QString::fromUtf8(kCaption));
    // Caption bar and window menu, no minimise or maximise box, fixed size.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    CreateControls();
    CreateWindowMenu();
    ConnectHandlers();
    setFixedSize(QSize(DuX(768), DuY(397)).expandedTo(minimumSizeHint()));
    OnInitDialog();
}

CMirovanDlg::~CMirovanDlg() {
    StopWorkerThreads();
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

    m_editIp->setText(QString::fromUtf8(kDefaultDeviceIp));

    // The time pickers take today's whole day; the date pickers keep their creation date.
    m_dtStartTime->setTime(QTime(0, 0, 0));
    m_dtEndTime->setTime(QTime(23, 59, 59));

    m_hVideoWnd = m_videoArea;

    StartWorkerThreads();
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
    m_listRecords = new QTableWidget(this);
    m_listRecords->setObjectName(QStringLiteral("m_listRecords"));
    m_listRecords->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_listRecords->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listRecords->setShowGrid(false);  // grid lines come with the columns
    m_listRecords->verticalHeader()->setVisible(false);
    m_listRecords->horizontalHeader()->setHighlightSections(false);
    m_listRecords->setWordWrap(false);
    left->addWidget(m_listRecords, 1);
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
    m_videoArea = new QWidget(this);
    m_videoArea->setObjectName(QStringLiteral("videoArea"));
    m_videoArea->setAutoFillBackground(true);
    QPalette black = m_videoArea->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_videoArea->setPalette(black);
    m_videoArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    right->addWidget(m_videoArea, 1);
    right->addSpacing(DuY(10));
    right->addWidget(CreateSliderRow());
    right->addSpacing(DuY(7));
    right->addWidget(CreatePlaybackButtons());

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(DuX(7), DuY(7), DuX(7), DuY(14));
    columns->setSpacing(DuX(7));
    columns->addWidget(leftColumn);
    columns->addLayout(right, 1);
}

QWidget* CMirovanDlg::CreateLeftColumnTop() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(DuX(2), 0, 0, 0);
    layout->setSpacing(DuX(8));
    layout->addWidget(MakeLabel("IP：", "labelIp", row));
    m_editIp = new QLineEdit(row);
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
    m_dtStartDate = MakeDatePicker("m_dtStartDate", area);
    m_dtStartTime = MakeTimePicker("m_dtStartTime", area);
    m_dtEndDate = MakeDatePicker("m_dtEndDate", area);
    m_dtEndTime = MakeTimePicker("m_dtEndTime", area);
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
    m_slider = new QSlider(Qt::Horizontal, row);
    m_slider->setObjectName(QStringLiteral("m_slider"));
    m_slider->setTickPosition(QSlider::NoTicks);
    m_slider->setFixedHeight(DuY(20));
    m_staticTime = MakeLabel("00:00:00", "m_staticTime", row);
    m_staticTotal = MakeLabel("/  00:00:00", "m_staticTotal", row);
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_staticTime);
    layout->addWidget(m_staticTotal);
    return row;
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

void CMirovanDlg::ConnectHandlers() {
    connect(m_btnConnect, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedConnect);
    connect(m_btnQuery, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedQuery);
    connect(m_btnPlay, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedPlay);
    connect(m_btnPause, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedPause);
    connect(m_btnStop, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedStop);
    connect(m_btnFastPlay, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedFastPlay);
    connect(m_btnSlowPlay, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedSlowPlay);
    connect(m_btnDownload, &QPushButton::clicked, this, &CMirovanDlg::OnBnClickedDownload);
    connect(m_listRecords, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { OnNMDblclkRecordList(row); });
    // The list's focus changes and the slider's mouse release arrive through the event filter.
    m_listRecords->installEventFilter(this);
    m_slider->installEventFilter(this);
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
// Worker threads. They watch m_bQuit and are joined before the window object goes away.

void CMirovanDlg::StartWorkerThreads() {
    // The stream receiver and the progress clock start here once the playback pipeline exists.
}

void CMirovanDlg::StopWorkerThreads() {
    m_bQuit = true;
    const SocketHandle stream = m_sockStream;
    if (IsConnected(stream)) ShutdownConnection(stream);  // wakes a receiver blocked in a receive
    if (m_streamThread.joinable()) m_streamThread.join();
    if (m_progressThread.joinable()) m_progressThread.join();
}

// ---------------------------------------------------------------------------------------------
// Handlers of the controls. They arrive with the connection, playback and download work.

void CMirovanDlg::OnBnClickedConnect() {}
void CMirovanDlg::OnBnClickedQuery() {}
void CMirovanDlg::OnBnClickedPlay() {}
void CMirovanDlg::OnBnClickedPause() {}
void CMirovanDlg::OnBnClickedStop() {}
void CMirovanDlg::OnBnClickedFastPlay() {}
void CMirovanDlg::OnBnClickedSlowPlay() {}
void CMirovanDlg::OnBnClickedDownload() {}
void CMirovanDlg::OnNMDblclkRecordList(int /*nItem*/) {}
void CMirovanDlg::OnNMKillfocusRecordList() {}
void CMirovanDlg::OnNMSetfocusRecordList() {}
void CMirovanDlg::OnNMReleasedcaptureSlider() {}
