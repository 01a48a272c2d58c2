/*
 * Presents CDownloadCore through a Qt dialog: the dialog builds a file table with a three-state
 * select-all header, forwards each button to the core, and implements IDownloadView so the core
 * can show messages, cell texts, rows and folders. View calls that can come from other threads go
 * through OnWindowThread, which runs them at once on the dialog's thread and queues them
 * otherwise. Row ticks are mirrored in m_ticks under m_tickLock, so IsRowTicked can answer without
 * touching widgets. m_bFilling is set while rows or ticks are changed in code, so itemChanged does
 * not rebuild the mirror in the middle of an update.
 */
#include "download/download_dlg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "download/cut_text_tooltip.h"
#include "download/download_rules.h"
#include "download/thread_handoff.h"

// The header of the file list: draws the select-all box in column 0 in one of three states.
class CSelectAllHeader : public QHeaderView {
public:
    // Makes the header emit sectionClicked, which OnHdnItemclickList needs to toggle the
    // select-all box.
    explicit CSelectAllHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
        setSectionsClickable(true);
    }
    SelectAllBox Box() const { return m_box; }
    void SetBox(SelectAllBox box) {
        if (box == m_box) return;
        m_box = box;
        // The box is drawn in paintSection rather than held in a header item, so a state change
        // needs an explicit repaint.
        viewport()->update();
    }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        // Saving and restoring around the base painting keeps its pen and brush changes from
        // reaching the box drawing.
        painter->save();
        QHeaderView::paintSection(painter, rect, logicalIndex);
        painter->restore();
        if (logicalIndex != kColumnCheck) return;
        QStyleOptionButton box;
        const QSize size = style()->sizeFromContents(QStyle::CT_CheckBox, &box, {}, this);
        // The box is the smaller of the style's check box size and the section height, so a short
        // header never clips it; a 16x16 style box in a 14-pixel section is drawn 14 square.
        const int side = std::min({size.width(), size.height(), rect.height()});
        // Centres the box in the section: in the 40-pixel column with a 16-pixel box, the box
        // starts 12 pixels in.
        box.rect = QRect(rect.x() + (rect.width() - side) / 2,
                         rect.y() + (rect.height() - side) / 2, side, side);
        box.state = QStyle::State_Enabled | (m_box == kBoxTicked ? QStyle::State_On
                                             : m_box == kBoxSome ? QStyle::State_NoChange
                                                                 : QStyle::State_Off);
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, this);
    }

private:
    // Starts empty, which matches a list with no ticked rows.
    SelectAllBox m_box = kBoxEmpty;
};

namespace {

// Device names and paths arrive as local 8-bit strings; the explicit length converts every byte of
// the string.
QString Local(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

struct ColumnSpec {
    const char* header;
    int width;  // the design's width, the least a column gets
};
// The position in this table is the column number, so it must follow the kColumn constants that
// LongestTexts and the event handlers compare against.
constexpr ColumnSpec kColumns[] = {
    {"", 40}, {"Index", 50}, {"File name", 260}, {"File size", 110}, {"Progress", 110}};

// A record name as the device writes them: start and end, and a short tag.
constexpr const char* kTypicalRecordName = "2030-12-31 23:59:59 - 2030-12-31 23:59:59 H265";

// The longest texts each column shows, so none of them is cut in the fonts in use.
QStringList LongestTexts(int column) {
    // The check column returns no texts, so its width comes from the design width and the header's
    // size hint alone.
    switch (column) {
        case kColumnIndex:
            return {QString::number(kMaxRecords)};
        case kColumnFileName:
            return {kTypicalRecordName};
        case kColumnFileSize:
            // The text of the largest 32-bit size gives the widest number the size column is sized
            // for.
            return {QString::fromStdString(FileSizeText(std::numeric_limits<int32_t>::max()))};
        case kColumnProgress: {
            // The progress column must fit both a full percentage and every outcome text the core
            // can write there.
            QStringList texts{QString::fromStdString(PercentText(100))};
            for (const char* text : CDownloadCore::kRowOutcomes) texts << text;
            return texts;
        }
        default:
            return {};
    }
}

// A file name column never wider than this many typical names: longer names show in full in
// their tooltips rather than widening the dialog past the screen.
constexpr int kMostTypicalNamesWide = 2;

}  // namespace

CDownloadDlg::CDownloadDlg(QWidget* parent, DownloadTimings timings) : QDialog(parent) {
    CreateControls();
    // The controls are built before the core, which keeps this dialog as its view from here on.
    m_core = std::make_unique<CDownloadCore>(static_cast<IDownloadView&>(*this), timings);
}

CDownloadDlg::~CDownloadDlg() {
    // Stops the core before the widgets go away with the dialog.
    Shutdown();
}

void CDownloadDlg::Shutdown() {
    if (m_core) m_core->Shutdown();
}

void CDownloadDlg::CreateControls() {
    setObjectName("downloadDialog");
    setWindowTitle(kTitle);
    setAccessibleName(kTitle);

    m_listFiles = new QTableWidget(0, static_cast<int>(std::size(kColumns)), this);
    m_listFiles->setObjectName("fileList");
    m_listFiles->setAccessibleName("File list");
    m_header = new CSelectAllHeader(m_listFiles);
    m_header->setObjectName("selectAllHeader");
    m_header->setAccessibleName("Select all");
    m_listFiles->setHorizontalHeader(m_header);
    for (int c = 0; c < static_cast<int>(std::size(kColumns)); ++c) {
        auto* item = new QTableWidgetItem(kColumns[c].header);
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_listFiles->setHorizontalHeaderItem(c, item);
    }
    // The Progress column takes whatever room is left.
    m_header->setStretchLastSection(true);
    // Cells whose text is cut show it in full in a tooltip, which is what lets SizeColumns cap the
    // file name column.
    m_listFiles->setItemDelegate(new CCutTextToolTip(m_listFiles));
    // No names yet, so widths come from the longest texts and the design alone.
    SizeColumns({});
    m_listFiles->verticalHeader()->setVisible(false);
    // Fixed 20-pixel rows; the minimum is lowered as well so a style minimum above 20 cannot
    // override the default.
    m_listFiles->verticalHeader()->setMinimumSectionSize(20);
    m_listFiles->verticalHeader()->setDefaultSectionSize(20);
    m_listFiles->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_listFiles->setShowGrid(true);
    m_listFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto* saveTypeLabel = new QLabel("Save Type:", this);
    m_comboSaveType = new QComboBox(this);
    m_comboSaveType->setObjectName("saveType");
    m_comboSaveType->setAccessibleName("Save Type");
    saveTypeLabel->setBuddy(m_comboSaveType);
    auto* pathLabel = new QLabel("Save path:", this);
    m_editPath = new QLineEdit(this);
    m_editPath->setObjectName("savePath");
    m_editPath->setAccessibleName("Save path");
    m_editPath->setReadOnly(true);  // the folder comes from Browse only
    pathLabel->setBuddy(m_editPath);
    m_btnBrowse = new QPushButton("Browse", this);
    m_btnBrowse->setObjectName("browse");
    m_btnStart = new QPushButton("Start", this);
    m_btnStart->setObjectName("start");
    m_btnStop = new QPushButton("Stop", this);
    m_btnStop->setObjectName("stop");
    for (QPushButton* button : {m_btnBrowse, m_btnStart, m_btnStop}) {
        button->setAccessibleName(button->text());
        // Without auto-default, pressing Enter does not click whichever button last had focus.
        button->setAutoDefault(false);
    }

    auto* settings = new QHBoxLayout;
    settings->addWidget(saveTypeLabel);
    settings->addWidget(m_comboSaveType);
    settings->addSpacing(24);
    settings->addWidget(pathLabel);
    settings->addWidget(m_editPath, 1);
    settings->addWidget(m_btnBrowse);
    auto* actions = new QHBoxLayout;
    // Stretch factors 2, 3 and 4 place Start and Stop off-centre, with the widest gap to their
    // right.
    actions->addStretch(2);
    actions->addWidget(m_btnStart);
    actions->addStretch(3);
    actions->addWidget(m_btnStop);
    actions->addStretch(4);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_listFiles, 1);
    layout->addLayout(settings);
    layout->addLayout(actions);

    connect(m_btnBrowse, &QPushButton::clicked, this, &CDownloadDlg::OnBnClickedBrowse);
    connect(m_btnStart, &QPushButton::clicked, this, &CDownloadDlg::OnBnClickedStart);
    connect(m_btnStop, &QPushButton::clicked, this, &CDownloadDlg::OnBnClickedStop);
    connect(m_header, &QHeaderView::sectionClicked, this, &CDownloadDlg::OnHdnItemclickList);
    connect(m_listFiles, &QTableWidget::itemChanged, this, &CDownloadDlg::OnLvnItemchangedList);
}

// Each column as wide as the longest text it shows in the fonts in use, never narrower than the
// design; the list as wide as all of them, so the stretched last column keeps its width too.
void CDownloadDlg::SizeColumns(const std::vector<std::string>& names) {
    // Worked case: if a typical name measures 300 pixels, the file name cap is 600, so a 900-pixel
    // name still gets 600 and shows its full text in a tooltip.
    const int columns = static_cast<int>(std::size(kColumns));
    int total = 0;
    for (int c = 0; c < columns; ++c) {
        QStringList texts = LongestTexts(c);
        int most = std::numeric_limits<int>::max();
        if (c == kColumnFileName) {
            // The cap is taken before the real names are added, so one long name cannot raise its
            // own limit.
            most = kMostTypicalNamesWide * CellWidthFor(*m_listFiles, texts);
            for (const std::string& name : names) texts << Local(name);
        }
        const int width = std::max({kColumns[c].width, m_header->sectionSizeHint(c),
                                    std::min(CellWidthFor(*m_listFiles, texts), most)});
        m_listFiles->setColumnWidth(c, width);
        total += width;
    }
    const int frame = 2 * m_listFiles->frameWidth();
    const int scrollBar = m_listFiles->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Adding the frame and scroll bar keeps every column visible with a vertical scroll bar
    // showing. Example: columns of 40+50+300+110+110 give 610, plus a 2-pixel frame and a 16-pixel
    // bar make 628, which the 718 floor raises.
    m_listFiles->setMinimumSize(std::max(718, total + frame + scrollBar), 345);
}

void CDownloadDlg::ShowForRecords(const std::vector<std::string>& records,
                                  CommandChannel& command) {
    m_comboSaveType->clear();
    // The core reads the save type back as an index through SaveTypeIndex, so this order is the
    // one it sees; index 0 is ".mp4".
    m_comboSaveType->addItems({".mp4", ".raw"});
    m_comboSaveType->setCurrentIndex(0);
    m_core->SetRecords(records, command);
    // The folder a download will save into: the one chosen last, or remembered from a past run.
    ShowSavePath(m_core->m_strSavePath);
    show();
}

int CDownloadDlg::HeaderBox() const {
    return m_header->Box();
}

// ---- Handlers ----

void CDownloadDlg::OnBnClickedBrowse() {
    m_core->OnBnClickedBrowse();
}

void CDownloadDlg::OnBnClickedStart() {
    m_core->OnBnClickedStart();
}

void CDownloadDlg::OnBnClickedStop() {
    m_core->OnBnClickedStop();
}

void CDownloadDlg::closeEvent(QCloseEvent* event) {
    // The core is told first, while the dialog is still visible.
    m_core->OnClose();
    QDialog::closeEvent(event);  // hides; rows, folder, connection and threads stay
}

void CDownloadDlg::OnHdnItemclickList(int nSection) {
    if (nSection != kColumnCheck) return;
    // SelectAllAfterClick picks the next state from the current one, and the rows then follow only
    // whether that state is fully ticked.
    const SelectAllBox box = SelectAllAfterClick(m_header->Box());
    m_header->SetBox(box);
    SetAllTicks(box == kBoxTicked);
}

void CDownloadDlg::OnLvnItemchangedList(QTableWidgetItem* item) {
    // Ticks set in code are skipped here, and so are changes in other columns such as progress
    // text.
    if (m_bFilling || item == nullptr || item->column() != kColumnCheck) return;
    int ticked = 0;
    const int rows = m_listFiles->rowCount();
    {
        std::lock_guard lock(m_tickLock);
        // The mirror is rebuilt from the whole table rather than patched at one row, so it always
        // has exactly rowCount entries.
        m_ticks.assign(static_cast<size_t>(rows), 0);
        for (int row = 0; row < rows; ++row) {
            const QTableWidgetItem* check = m_listFiles->item(row, kColumnCheck);
            m_ticks[static_cast<size_t>(row)] = check && check->checkState() == Qt::Checked;
            ticked += m_ticks[static_cast<size_t>(row)];
        }
    }
    // The header is updated outside the lock, so a reader on the transfer thread is never held up
    // by painting.
    m_header->SetBox(SelectAllFor(ticked, rows));
}

void CDownloadDlg::SetAllTicks(bool ticked) {
    // Without the flag, each setCheckState would rescan every row through OnLvnItemchangedList,
    // giving n rescans for n rows.
    m_bFilling = true;
    for (int row = 0; row < m_listFiles->rowCount(); ++row)
        m_listFiles->item(row, kColumnCheck)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    m_bFilling = false;
    std::lock_guard lock(m_tickLock);
    // The mirror is set in one step once the table already shows the new ticks.
    m_ticks.assign(static_cast<size_t>(m_listFiles->rowCount()), ticked);
}

// ---- IDownloadView ----

template <typename Work>
void CDownloadDlg::OnWindowThread(Work&& work) {
    // Qt widgets may only be used on the thread that owns the dialog, so calls from the transfer
    // thread are posted.
    if (QThread::currentThread() == thread())
        work();
    else
        PostTo(this, std::forward<Work>(work));
}

void CDownloadDlg::ShowMessage(const std::string& text, MessageIcon icon,
                               const std::string& caption) {
    // Captures copies of the strings, because queued work can run after the caller's arguments are
    // gone.
    OnWindowThread([this, text, icon, caption] {
        // Any other icon is shown with no icon.
        const QMessageBox::Icon shown = icon == MessageIcon::Exclamation ? QMessageBox::Warning
                                        : icon == MessageIcon::Error     ? QMessageBox::Critical
                                                                         : QMessageBox::NoIcon;
        QMessageBox box(shown, Local(caption), Local(text), QMessageBox::Ok, this);
        box.setObjectName("downloadMessage");
        // Modal: the calling code on the window thread waits here until Ok is pressed.
        box.exec();
    });
}

void CDownloadDlg::SetCellText(int row, int column, const std::string& text) {
    OnWindowThread([this, row, column, text] {
        // The row is checked when the work runs rather than when it was posted, because FillRows
        // may have shrunk the table in between.
        if (row < 0 || row >= m_listFiles->rowCount()) return;
        QTableWidgetItem* item = m_listFiles->item(row, column);
        // FillRows leaves the size and progress cells empty, so their first text creates the item.
        if (item == nullptr) {
            item = new QTableWidgetItem;
            m_listFiles->setItem(row, column, item);
        }
        item->setText(Local(text));
    });
}

bool CDownloadDlg::IsRowTicked(int row) {
    std::lock_guard lock(m_tickLock);
    // Answered from the mirror under its lock, without posting; an out-of-range row counts as
    // unticked.
    return row >= 0 && row < static_cast<int>(m_ticks.size()) && m_ticks[static_cast<size_t>(row)];
}

void CDownloadDlg::EnableSettings(bool enabled) {
    OnWindowThread([this, enabled] {
        // Start and Stop are not changed here.
        m_btnBrowse->setEnabled(enabled);
        m_comboSaveType->setEnabled(enabled);
    });
}

// Touches widgets directly with no posting, so it must be called on the window thread.
void CDownloadDlg::FillRows(const std::vector<std::string>& names) {
    m_bFilling = true;
    // Clearing to zero first drops every old item, so sizes and progress texts from an earlier
    // list do not stay on reused rows.
    m_listFiles->setRowCount(0);
    m_listFiles->setRowCount(static_cast<int>(names.size()));
    for (int row = 0; row < static_cast<int>(names.size()); ++row) {
        auto* check = new QTableWidgetItem;
        check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        check->setCheckState(Qt::Unchecked);
        m_listFiles->setItem(row, kColumnCheck, check);
        // Index texts count from 1.
        m_listFiles->setItem(row, kColumnIndex, new QTableWidgetItem(QString::number(row + 1)));
        m_listFiles->setItem(row, kColumnFileName,
                             new QTableWidgetItem(Local(names[static_cast<size_t>(row)])));
    }
    m_bFilling = false;
    SizeColumns(names);
    {
        std::lock_guard lock(m_tickLock);
        m_ticks.assign(names.size(), 0);
    }
    // Every row starts unticked, so the header shows the state SelectAllFor gives for none ticked.
    m_header->SetBox(SelectAllFor(0, static_cast<int>(names.size())));
}

std::optional<std::string> CDownloadDlg::PickFolder(const std::string& title) {
    // Modal and not posted, so it too must run on the window thread.
    QFileDialog picker(this, Local(title));
    picker.setObjectName("folderPicker");
    picker.setFileMode(QFileDialog::Directory);
    picker.setOption(QFileDialog::ShowDirsOnly);
    picker.setOption(QFileDialog::DontUseNativeDialog);
    // A cancelled dialog or an empty selection both return no folder.
    if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return std::nullopt;
    const QByteArray path = picker.selectedFiles().first().toLocal8Bit();
    return std::string(path.constData(), static_cast<size_t>(path.size()));
}

void CDownloadDlg::ShowSavePath(const std::string& path) {
    m_editPath->setText(Local(path));
}

int CDownloadDlg::SaveTypeIndex() {
    // Qt returns -1 here when the box has no items.
    return m_comboSaveType->currentIndex();
}
