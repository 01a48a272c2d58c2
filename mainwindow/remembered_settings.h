// What the window remembers between runs (in the program's one settings file, see CMirovanApp):
// the device addresses connected to lately, offered by the address field as it is typed into
// (its starting text stays as it is); the download folder last chosen; the main window's size
// and place.
#pragma once

#include <QObject>
#include <QStringList>

class QCompleter;
class QLineEdit;
class QPushButton;
class QWidget;
class CDownloadDlg;
class CMirovanCore;

class CRememberedSettings : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxRecentAddresses = 10;

    // Offers the recent addresses in `address` and notes the address of each connect that
    // succeeded; remembers the download dialog's folder; restores `window`'s size and place.
    CRememberedSettings(QWidget& window, CMirovanCore& core, QLineEdit& address,
                        QPushButton& connect);
    void AttachDownloadDialog(CDownloadDlg& dialog);
    // Notes the window's size and place (when it closes).
    void SaveWindowPlace();

    static QStringList RecentAddresses();
    static QString DownloadFolder();

private:
    void NoteConnected();

    QWidget& window_;
    CMirovanCore& core_;
    QLineEdit& address_;
    QCompleter* completer_;
};
