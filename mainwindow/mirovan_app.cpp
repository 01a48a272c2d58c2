#include "mainwindow/mirovan_app.h"

#include <QApplication>

#include "mainwindow/mirovan_dlg.h"

bool CMirovanApp::InitInstance(const QString& deviceIp) {
    CMirovanDlg dlg(nullptr, deviceIp);
    QApplication::setWindowIcon(dlg.Icon());
    dlg.exec();  // how the window was closed does not matter
    return false;
}
