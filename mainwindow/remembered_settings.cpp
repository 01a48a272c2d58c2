#include "mainwindow/remembered_settings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QStringListModel>
#include <QWidget>
#include <QWindow>

#include "download/download_dlg.h"
#include "playback/mirovan_core.h"

namespace {

const QString kRecentAddressesKey = QStringLiteral("device/recentAddresses");
const QString kDownloadFolderKey = QStringLiteral("download/folder");
const QString kWindowPlaceKey = QStringLiteral("window/geometry");

// A completer's list is a pop-up: a press outside it only closes it, so the connect button
// the user clicked with the list still open would do nothing. This filter, on the list, closes
// the list and hands the press on to what the pointer is over in the field's window, as if the
// list had not been there.
class CClickThroughList : public QObject {
public:
    CClickThroughList(QWidget& list, QWidget& field) : QObject(&list), list_(list), field_(field) {
        // Qt's own replay of the press (on some platforms) would press the control twice.
        list.setAttribute(Qt::WA_NoMouseReplay);
        list.installEventFilter(this);  // before the completer's own filter, which eats it
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &list_ || (event->type() != QEvent::MouseButtonPress &&
                                  event->type() != QEvent::MouseButtonDblClick)) {
            return false;
        }
        const auto* press = static_cast<QMouseEvent*>(event);
        const QPoint global = press->globalPosition().toPoint();
        if (list_.rect().contains(list_.mapFromGlobal(global))) return false;
        list_.hide();
        QWidget* under = QApplication::widgetAt(global);
        QWindow* window = field_.window()->windowHandle();
        if (under == nullptr || under->window() != field_.window() || window == nullptr)
            return true;
        const QPointF local = window->mapFromGlobal(press->globalPosition());
        QMouseEvent again(QEvent::MouseButtonPress, local, local, press->globalPosition(),
                          press->button(), press->buttons(), press->modifiers(),
                          press->pointingDevice());
        QCoreApplication::sendEvent(window, &again);
        return true;
    }

private:
    QWidget& list_;
    QWidget& field_;
};

}  // namespace

CRememberedSettings::CRememberedSettings(QWidget& window, CMirovanCore& core, QLineEdit& address,
                                         QPushButton& connect)
    : QObject(&window), window_(window), core_(core), address_(address) {
    completer_ = new QCompleter(RecentAddresses(), &address_);
    completer_->setObjectName(QStringLiteral("recentAddresses"));
    address_.setCompleter(completer_);
    new CClickThroughList(*completer_->popup(), address_);
    // Connected after the window's handler: by then the connect has succeeded or not.
    QObject::connect(&connect, &QPushButton::clicked, this, &CRememberedSettings::NoteConnected);
    const QByteArray place = QSettings().value(kWindowPlaceKey).toByteArray();
    if (!place.isEmpty()) window_.restoreGeometry(place);
}

QStringList CRememberedSettings::RecentAddresses() {
    return QSettings().value(kRecentAddressesKey).toStringList();
}

QString CRememberedSettings::DownloadFolder() {
    return QSettings().value(kDownloadFolderKey).toString();
}

// The newest first, each once.
void CRememberedSettings::NoteConnected() {
    if (!IsConnected(core_.m_sockCommand.load())) return;
    const QString address = address_.text();
    QStringList recent = RecentAddresses();
    recent.removeAll(address);
    recent.prepend(address);
    while (recent.size() > kMaxRecentAddresses) recent.removeLast();
    QSettings().setValue(kRecentAddressesKey, recent);
    static_cast<QStringListModel*>(completer_->model())->setStringList(recent);
}

void CRememberedSettings::AttachDownloadDialog(CDownloadDlg& dialog) {
    const QString folder = DownloadFolder();
    if (!folder.isEmpty()) {
        const QByteArray path = folder.toLocal8Bit();
        dialog.Core().SetSavePath(std::string(path.constData(), static_cast<size_t>(path.size())));
    }
    // The dialog shows the folder it will save into in this field, whoever set it.
    if (auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("savePath"))) {
        QObject::connect(field, &QLineEdit::textChanged, this, [](const QString& text) {
            if (!text.isEmpty()) QSettings().setValue(kDownloadFolderKey, text);
        });
    }
}

void CRememberedSettings::SaveWindowPlace() {
    QSettings().setValue(kWindowPlaceKey, window_.saveGeometry());
}
