#include "mainwindow/picture_keys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

#include "mainwindow/video_area.h"

namespace {

// Whether a widget takes typed text: the address field, the pickers, an
// editable list.
bool TakesText(const QWidget* focus) {
    if (focus == nullptr) return false;
    if (qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus)) {
        return true;
    }
    const auto* combo = qobject_cast<const QComboBox*>(focus);
    return combo != nullptr && combo->isEditable();
}

}  // namespace

CPictureKeys::CPictureKeys(QWidget* window, CVideoArea* videoArea)
    : QObject(window), window_(window), videoArea_(videoArea) {
    QApplication::instance()->installEventFilter(this);
}

bool CPictureKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool ours = widget != nullptr && widget->window() == window_ &&
                      !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
                      !TakesText(widget) && !TakesText(QApplication::focusWidget());
    if (!ours) return QObject::eventFilter(watched, event);
    const QString text = key->text();
    if (text.compare(QStringLiteral("s"), Qt::CaseInsensitive) == 0) {
        videoArea_->Snapshot();
    } else if (text == QStringLiteral("+") || text == QStringLiteral("=")) {
        videoArea_->ZoomIn();
    } else if (text == QStringLiteral("-")) {
        videoArea_->ZoomOut();
    } else if (text == QStringLiteral("0")) {
        videoArea_->ZoomReset();
    } else {
        return QObject::eventFilter(watched, event);
    }
    return true;
}
