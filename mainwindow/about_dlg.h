// The about box: program name, version and copyright, closed with "确定".
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    static constexpr const char* kOkText = "确定";
};
