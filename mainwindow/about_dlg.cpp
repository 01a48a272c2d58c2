#include "mainwindow/about_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "mainwindow/program_icon.h"

#ifndef MIROVAN_VERSION
// The build may define the version text; otherwise this default is shown.
#define MIROVAN_VERSION "0.0.0"
#endif

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("关于 Mirovan"));
    // CustomizeWindowHint keeps only the hints listed, so the title bar shows a title, system menu
    // and close button, with no minimize or maximize.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    auto* icon = new QLabel(this);
    icon->setPixmap(LoadProgramIcon().pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);

    auto* name =
        new QLabel(QStringLiteral("Mirovan，版本 %1").arg(QStringLiteral(MIROVAN_VERSION)), this);
    name->setObjectName(QStringLiteral("labelVersion"));
    auto* copyright = new QLabel(QStringLiteral("版权所有 (C) 2026 Mirovan 开发者"), this);
    copyright->setObjectName(QStringLiteral("labelCopyright"));

    auto* ok = new QPushButton(QString::fromUtf8(kOkText), this);
    ok->setObjectName(QStringLiteral("buttonOk"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(name);
    texts->addWidget(copyright);
    texts->addStretch();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    row->addWidget(icon);
    row->addLayout(texts, 1);
    row->addWidget(ok, 0, Qt::AlignTop);

    // Fixed at the layout's preferred size but never below 380 by 110, so the dialog cannot be
    // resized.
    setFixedSize(sizeHint().expandedTo(QSize(380, 110)));
}
