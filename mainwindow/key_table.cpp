/*
 * Routes plain key presses to actions from one table before any control sees them. The constructor
 * makes the object a filter on the whole application. eventFilter leaves a KeyPress alone when it
 * has Ctrl, Alt or Meta, when its receiver's top-level window was not passed to Serve, or when the
 * receiver or focus widget types text or kept the key through LeaveToControl. Otherwise the key's
 * entry decides, and its action's result either takes the key or lets it go on.
 */
#include "mainwindow/key_table.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Fields that take typed text keep every key.
bool TypesText(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr;
}

// Keys with Ctrl, Alt or Meta belong to the controls; Shift is part of "+" on most keyboards.
bool PlainKey(const QKeyEvent& event) {
    return (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
}

}  // namespace

CKeyTable::CKeyTable(QObject* parent) : QObject(parent) {
    // The application sees a key before the focused control does, so a list or a button does
    // not take Space or the arrows first.
    qApp->installEventFilter(this);
}

CKeyTable::~CKeyTable() {
    // Stops the application from calling a filter that is being destroyed.
    qApp->removeEventFilter(this);
    // keyList_ is a QPointer, so if the parent already destroyed the dialog it reads null and the
    // delete does nothing.
    delete keyList_;
}

void CKeyTable::Add(int key, const QString& keyText, const QString& description, Action action) {
    // Add and Bind both look the key up first, so the table never holds two entries for one key.
    auto same = std::find_if(entries_.begin(), entries_.end(),
                             [key](const Entry& entry) { return entry.key == key; });
    Entry entry{key, keyText, description, std::move(action)};
    if (same != entries_.end()) {
        *same = std::move(entry);
    } else {
        entries_.push_back(std::move(entry));
    }
}

void CKeyTable::Bind(int key, Action action) {
    auto same = std::find_if(entries_.begin(), entries_.end(),
                             [key](const Entry& entry) { return entry.key == key; });
    if (same != entries_.end()) {
        same->action = std::move(action);
    } else {
        // An empty key text keeps this entry out of the key list.
        entries_.push_back({key, {}, {}, std::move(action)});
    }
}

void CKeyTable::Serve(QWidget* window) {
    // Held as a QPointer: a destroyed window reads null and so matches no receiver's window.
    windows_.emplace_back(window);
}

void CKeyTable::LeaveToControl(QWidget* control, std::vector<int> keys) {
    kept_.push_back({control, std::move(keys)});
}

bool CKeyTable::Serves(QObject* receiver) const {
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (widget == nullptr) return false;
    // Any child of a served window counts, since window() climbs to its top-level widget.
    QWidget* window = widget->window();
    return std::any_of(windows_.begin(), windows_.end(),
                       [window](const QPointer<QWidget>& served) { return served == window; });
}

// The receiver is the focused control when the key first arrives; the focus widget still is
// when a key the control ignored goes on to its parents.
bool CKeyTable::KeptByFocus(QObject* receiver, int key) const {
    // Example: the timeline ignores an arrow, which then goes on to its parent. The receiver is
    // now the parent, but the focus widget is still the timeline, which kept the arrow, so the
    // table leaves it alone. A null focus widget is skipped below.
    for (QObject* control : {receiver, static_cast<QObject*>(QApplication::focusWidget())}) {
        auto* widget = qobject_cast<QWidget*>(control);
        if (widget == nullptr) continue;
        if (TypesText(widget)) return true;
        const bool kept = std::any_of(kept_.begin(), kept_.end(), [&](const KeptKeys& k) {
            return k.control == widget &&
                   std::find(k.keys.begin(), k.keys.end(), key) != k.keys.end();
        });
        if (kept) return true;
    }
    return false;
}

bool CKeyTable::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    // Returning false lets the event go on to its receiver unchanged.
    if (!PlainKey(key) || !Serves(watched) || KeptByFocus(watched, key.key())) return false;
    for (const Entry& entry : entries_) {
        // Only a true result takes the key; false sends it on to the control.
        if (entry.key == key.key() && entry.action) return entry.action();
    }
    return false;
}

void CKeyTable::ShowKeyList(QWidget* parent) {
    // Built at the first call only; entries added later do not appear.
    if (keyList_ == nullptr) {
        auto* window = new QDialog(parent);
        window->setObjectName(QStringLiteral("keyList"));
        window->setWindowTitle(QStringLiteral("Keys"));
        std::vector<const Entry*> listed;
        for (const Entry& entry : entries_) {
            if (!entry.keyText.isEmpty()) listed.push_back(&entry);
        }
        auto* table = new QTableWidget(static_cast<int>(listed.size()), 2, window);
        table->setObjectName(QStringLiteral("keyListTable"));
        table->setAccessibleName(QStringLiteral("Keys"));
        table->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Does")});
        table->verticalHeader()->setVisible(false);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionMode(QAbstractItemView::NoSelection);
        for (int row = 0; row < static_cast<int>(listed.size()); ++row) {
            table->setItem(row, 0, new QTableWidgetItem(listed[row]->keyText));
            table->setItem(row, 1, new QTableWidgetItem(listed[row]->description));
        }
        table->resizeColumnsToContents();
        table->horizontalHeader()->setStretchLastSection(true);
        auto* layout = new QVBoxLayout(window);
        layout->addWidget(table);
        // The height is 60 pixels plus the total height of all rows, e.g. 10 rows of 30 pixels
        // give 360.
        window->resize(440, 60 + table->verticalHeader()->length());
        keyList_ = window;
    }
    // Each later call brings the same dialog back to the front.
    keyList_->show();
    keyList_->raise();
    keyList_->activateWindow();
}
