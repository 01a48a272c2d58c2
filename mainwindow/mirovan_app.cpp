#include "mainwindow/mirovan_app.h"

#include <QApplication>

#include "mainwindow/mirovan_dlg.h"

bool CMirovanApp::InitInstance() {
    CMirovanDlg dlg;
    QApplication::setWindowIcon(dlg.m_hIcon);
    dlg.exec();  // how the window was closed does not matter
    return false;
}
