#include "mainwindow/remembered_settings.h"

#include <QCompleter>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStringListModel>
#include <QWidget>

#include "download/download_dlg.h"
#include "playback/mirovan_core.h"

namespace {

const QString kRecentAddressesKey = QStringLiteral("device/recentAddresses");
const QString kDownloadFolderKey = QStringLiteral("download/folder");
const QString kWindowPlaceKey = QStringLiteral("window/geometry");

}  // namespace

CRememberedSettings::CRememberedSettings(QWidget& window, CMirovanCore& core, QLineEdit& address,
                                         QPushButton& connect)
    : QObject(&window), window_(window), core_(core), address_(address) {
    completer_ = new QCompleter(RecentAddresses(), &address_);
    completer_->setObjectName(QStringLiteral("recentAddresses"));
    address_.setCompleter(completer_);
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
