/*
 * Runs a range export from a dialog: the user picks a local-time range, an output file and whether
 * date and time show as subtitles, sees the recordings the range takes, and follows each one's
 * progress and the overall bar. The dialog is also the export's view: CRangeExport calls
 * RecordingProgress, OverallProgress, ShowMessage and Finished, and each posts its work onto the
 * window's thread with PostTo. While an export runs, the inputs are disabled and ShowForRange,
 * SetRange and FillRecordings leave the dialog's state alone. The lend and give-back steps hand
 * the export's download link out before Start and take it back when Start refuses or Finished
 * arrives.
 */
#include "download/export_dlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "download/thread_handoff.h"

namespace {

constexpr const char* kDateTimeFormat = "yyyy-MM-dd HH:mm:ss";

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// The cast picks the IExportView base, so the export keeps this dialog as the view it reports to.
CExportDlg::CExportDlg(QWidget* parent, DownloadTimings timings)
    : QDialog(parent),
      m_export(std::make_unique<CRangeExport>(static_cast<IExportView&>(*this), timings)) {
    setWindowTitle(QString::fromUtf8(kTitle));
    CreateControls();
}

// Shuts the export down while the dialog, its view, still exists.
CExportDlg::~CExportDlg() {
    Shutdown();
}

void CExportDlg::CreateControls() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QGridLayout;
    m_dtFrom = new QDateTimeEdit(this);
    m_dtTo = new QDateTimeEdit(this);
    for (QDateTimeEdit* edit : {m_dtFrom, m_dtTo}) {
        edit->setDisplayFormat(QString::fromUtf8(kDateTimeFormat));
        edit->setCalendarPopup(true);
    }
    m_dtFrom->setObjectName(QStringLiteral("exportFrom"));
    m_dtTo->setObjectName(QStringLiteral("exportTo"));
    m_dtFrom->setAccessibleName(QStringLiteral("export from"));
    m_dtTo->setAccessibleName(QStringLiteral("export to"));
    m_editFile = new QLineEdit(this);
    m_editFile->setObjectName(QStringLiteral("exportFile"));
    m_editFile->setAccessibleName(QStringLiteral("export file"));
    m_btnBrowse = new QPushButton(QStringLiteral("Browse..."), this);
    m_checkTimestamps = new QCheckBox(QStringLiteral("Show the date and time as subtitles"), this);
    // Subtitles are on unless the user unticks them.
    m_checkTimestamps->setChecked(true);
    form->addWidget(new QLabel(QStringLiteral("From:"), this), 0, 0);
    form->addWidget(m_dtFrom, 0, 1);
    form->addWidget(new QLabel(QStringLiteral("To:"), this), 1, 0);
    form->addWidget(m_dtTo, 1, 1);
    form->addWidget(new QLabel(QStringLiteral("File:"), this), 2, 0);
    form->addWidget(m_editFile, 2, 1);
    form->addWidget(m_btnBrowse, 2, 2);
    form->addWidget(m_checkTimestamps, 3, 1);
    layout->addLayout(form);

    m_listRecordings = new QTableWidget(0, 2, this);
    m_listRecordings->setHorizontalHeaderLabels(
        {QStringLiteral("Recording"), QStringLiteral("Progress")});
    m_listRecordings->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_listRecordings->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listRecordings->setObjectName(QStringLiteral("exportRecordings"));
    m_listRecordings->setAccessibleName(QStringLiteral("recordings in the range"));
    layout->addWidget(m_listRecordings, 1);

    m_progressOverall = new QProgressBar(this);
    m_progressOverall->setRange(0, 100);
    m_progressOverall->setObjectName(QStringLiteral("exportOverall"));
    m_progressOverall->setAccessibleName(QStringLiteral("overall progress"));
    layout->addWidget(m_progressOverall);
    m_labelStatus = new QLabel(this);
    m_labelStatus->setObjectName(QStringLiteral("exportStatus"));
    m_labelStatus->setWordWrap(true);
    m_labelStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_labelStatus);

    auto* buttons = new QHBoxLayout;
    m_btnStart = new QPushButton(QStringLiteral("Export"), this);
    m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_btnStart->setObjectName(QStringLiteral("exportStart"));
    m_btnCancel->setObjectName(QStringLiteral("exportCancel"));
    // Cancel is enabled only between SetRunning(true) and SetRunning(false), and OverallProgress
    // reads its state as "an export is running".
    m_btnCancel->setEnabled(false);
    // Without auto-default, pressing Enter in a field does not press one of these buttons. Each
    // button's accessible name is its text.
    for (QPushButton* button : {m_btnBrowse, m_btnStart, m_btnCancel}) {
        button->setAutoDefault(false);
        button->setAccessibleName(button->text());
    }
    buttons->addStretch(1);
    buttons->addWidget(m_btnStart);
    buttons->addWidget(m_btnCancel);
    layout->addLayout(buttons);
    resize(560, 360);

    connect(m_btnBrowse, &QPushButton::clicked, this, &CExportDlg::OnBnClickedBrowse);
    connect(m_btnStart, &QPushButton::clicked, this, &CExportDlg::OnBnClickedStart);
    connect(m_btnCancel, &QPushButton::clicked, this, &CExportDlg::OnBnClickedCancel);
    // Any change of either end refills the list. FillRecordings returns at once while an export
    // runs, so the rows keep matching the running export.
    connect(m_dtFrom, &QDateTimeEdit::dateTimeChanged, this, [this] { FillRecordings(); });
    connect(m_dtTo, &QDateTimeEdit::dateTimeChanged, this, [this] { FillRecordings(); });
}

void CExportDlg::SetLinkSteps(std::function<void(IDownloadLink&)> lend,
                              std::function<void()> giveBack) {
    m_lendLink = std::move(lend);
    m_giveBackLink = std::move(giveBack);
}

// With an export running, the dialog only comes to the front and keeps that export's names,
// channel and device. Only a pointer to `command` is kept, and Start dereferences it, so the
// channel must outlive any start from this dialog.
void CExportDlg::ShowForRange(const std::vector<std::string>& names, std::time_t from,
                              std::time_t to, CommandChannel& command, const std::string& device) {
    if (!m_export->Running()) {
        m_names = names;
        m_command = &command;
        m_device = device;
        SetRange(from, to);
        m_progressOverall->setValue(0);
        m_labelStatus->clear();
    }
    show();
    raise();
    activateWindow();
}

void CExportDlg::SetRange(std::time_t from, std::time_t to) {
    if (m_export->Running()) return;
    // fromSecsSinceEpoch gives local time. Setting the edits fires dateTimeChanged and refills the
    // list, and the explicit call below covers a range that did not change.
    m_dtFrom->setDateTime(QDateTime::fromSecsSinceEpoch(from));
    m_dtTo->setDateTime(QDateTime::fromSecsSinceEpoch(to));
    FillRecordings();
}

// One row per recording the range takes, as the export will fetch them.
void CExportDlg::FillRecordings() {
    if (m_export->Running()) return;
    // The spans are worked out from the names given in ShowForRange. Record names are device
    // bytes, so they are read as local 8-bit text.
    const auto spans =
        RecordsToExport(m_names, static_cast<std::time_t>(m_dtFrom->dateTime().toSecsSinceEpoch()),
                        static_cast<std::time_t>(m_dtTo->dateTime().toSecsSinceEpoch()));
    m_listRecordings->setRowCount(static_cast<int>(spans.size()));
    for (int row = 0; row < static_cast<int>(spans.size()); ++row) {
        m_listRecordings->setItem(
            row, 0, new QTableWidgetItem(QString::fromLocal8Bit(spans[row].name.c_str())));
        // An empty progress cell that RecordingProgress fills by row index.
        m_listRecordings->setItem(row, 1, new QTableWidgetItem(QString()));
    }
}

void CExportDlg::OnBnClickedBrowse() {
    const QString file = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export to"), m_editFile->text(), QStringLiteral("MP4 video (*.mp4)"));
    if (!file.isEmpty()) m_editFile->setText(file);
}

void CExportDlg::OnBnClickedStart() {
    // m_command is null until ShowForRange has run, and nothing starts before that.
    if (m_export->Running() || m_command == nullptr) return;
    QString file = m_editFile->text().trimmed();
    // An empty name opens the file dialog. If the user cancels it, the name stays empty and
    // nothing starts.
    if (file.isEmpty()) {
        OnBnClickedBrowse();
        file = m_editFile->text().trimmed();
        if (file.isEmpty()) return;
    }
    // The extension check ignores case: "trip" becomes "trip.mp4", and "TRIP.MP4" is kept as it
    // is.
    if (!file.endsWith(QStringLiteral(".mp4"), Qt::CaseInsensitive)) file += QStringLiteral(".mp4");
    m_editFile->setText(file);
    ExportSettings settings;
    settings.out = std::filesystem::path(file.toStdString());
    settings.from = static_cast<std::time_t>(m_dtFrom->dateTime().toSecsSinceEpoch());
    settings.to = static_cast<std::time_t>(m_dtTo->dateTime().toSecsSinceEpoch());
    settings.timestamps = m_checkTimestamps->isChecked();
    settings.device = m_device;
    // Refills the rows from the same range the settings carry, so a recording's index in
    // RecordingProgress names its row.
    FillRecordings();
    m_progressOverall->setValue(0);
    m_labelStatus->setText(QStringLiteral("Exporting..."));
    // The link is lent before Start. If Start refuses, the running state is undone and the link is
    // given back, so every lend has one give-back here or in Finished.
    if (m_lendLink) m_lendLink(m_export->DownloadLink());
    SetRunning(true);
    if (!m_export->Start(m_names, settings, *m_command)) {
        SetRunning(false);
        if (m_giveBackLink) m_giveBackLink();
    }
}

void CExportDlg::OnBnClickedCancel() {
    m_export->Stop();
}

void CExportDlg::SetRunning(bool running) {
    for (QWidget* w : std::initializer_list<QWidget*>{m_dtFrom, m_dtTo, m_editFile, m_btnBrowse,
                                                      m_checkTimestamps, m_btnStart})
        w->setEnabled(!running);
    m_btnCancel->setEnabled(running);
}

void CExportDlg::closeEvent(QCloseEvent* event) {
    m_export->Stop();  // closing the window cancels, as Cancel does
    QDialog::closeEvent(event);
}

void CExportDlg::Shutdown() {
    if (m_export) m_export->Shutdown();
}

// ---------------------------------------------------------------------------------------------
// What the export shows; queued onto the window's thread.

void CExportDlg::RecordingProgress(int recording, const std::string& text) {
    // The text is copied into the posted call. A recording index beyond the current row count is
    // dropped, not added as a row.
    PostTo(this, [this, recording, text] {
        if (recording < m_listRecordings->rowCount())
            m_listRecordings->setItem(recording, 1, new QTableWidgetItem(Text(text)));
    });
}

void CExportDlg::OverallProgress(int percent) {
    PostTo(this, [this, percent] {
        // Once the export has ended, its outcome alone sets the bar.
        if (m_btnCancel->isEnabled()) m_progressOverall->setValue(percent);
    });
}

void CExportDlg::ShowMessage(const std::string& text) {
    // The status label keeps the text after the modal warning box is closed.
    PostTo(this, [this, text] {
        m_labelStatus->setText(Text(text));
        QMessageBox::warning(this, QStringLiteral("Mirovan"), Text(text));
    });
}

void CExportDlg::Finished(const ExportOutcome& outcome) {
    PostTo(this, [this, outcome] {
        // Whatever the outcome, the inputs come back and the lent link is returned first, pairing
        // with the lend in OnBnClickedStart.
        SetRunning(false);
        if (m_giveBackLink) m_giveBackLink();
        QString text;
        if (outcome.status == ExportOutcome::Status::Done) {
            m_progressOverall->setValue(100);
            text = QStringLiteral("Saved, with its line in mirovan-manifest.jsonl beside it:");
            for (const auto& file : outcome.files)
                text += QStringLiteral("\n") + QString::fromStdString(file.string());
            if (!outcome.message.empty()) text += QStringLiteral("\n") + Text(outcome.message);
            m_btnStart->setText(QStringLiteral("Export"));
        } else {
            // Nothing was kept: the bar does not stand full over a file that is not there,
            // and the button offers the same export again.
            m_progressOverall->setValue(0);
            text = (outcome.status == ExportOutcome::Status::Stopped
                        ? QStringLiteral("Cancelled: ")
                        : QStringLiteral("Export failed, no file was kept: ")) +
                   Text(outcome.message);
            m_btnStart->setText(QStringLiteral("Try again"));
        }
        // The accessible name follows the button's text between "Export" and "Try again".
        m_btnStart->setAccessibleName(m_btnStart->text());
        m_labelStatus->setText(text);
    });
}
