#include "mainwindow/full_screen.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "mainwindow/video_area.h"

CFullScreen::CFullScreen(CVideoArea* video, QBoxLayout* home, QWidget* mainWindow,
                         std::function<QString()> infoText)
    : QObject(mainWindow),
      video_(video),
      home_(home),
      mainWindow_(mainWindow),
      infoText_(std::move(infoText)) {
    // A top-level window of its own: the main window stays as it is behind it. It belongs to the
    // main window (its transient child), so a modal main window neither blocks its input nor
    // stays above it, and window managers stack it over the main window.
    window_ = new QWidget(mainWindow, Qt::Window | Qt::FramelessWindowHint);
    window_->setObjectName(QStringLiteral("fullScreenVideo"));
    window_->setWindowTitle(mainWindow->windowTitle());
    window_->setAccessibleName(QStringLiteral("video, full screen"));
    QPalette black = window_->palette();
    black.setColor(QPalette::Window, Qt::black);
    window_->setPalette(black);
    window_->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);

    info_ = new QLabel(window_);
    info_->setObjectName(QStringLiteral("fullScreenInfo"));
    info_->setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(0, 0, 0, 170); color: white; padding: 6px 12px; }"));
    info_->setAttribute(Qt::WA_TransparentForMouseEvents);
    info_->hide();

    hideTimer_ = new QTimer(this);
    hideTimer_->setSingleShot(true);
    connect(hideTimer_, &QTimer::timeout, this, &CFullScreen::HidePointerAndInfo);
    infoTimer_ = new QTimer(this);
    connect(infoTimer_, &QTimer::timeout, this, [this] {
        info_->setText(infoText_());
        PlaceInfo();
    });

    video_->setMouseTracking(true);
    video_->installEventFilter(this);
}

CFullScreen::~CFullScreen() {
    if (active_) Leave();
    delete window_;  // unless the main window already deleted it as its child
}

void CFullScreen::Enter() {
    if (active_) return;
    homeIndex_ = home_->indexOf(video_);
    homeStretch_ = home_->stretch(homeIndex_);
    home_->removeWidget(video_);
    window_->layout()->addWidget(video_);
    video_->SetFitToAspect(true);
    video_->show();
    // Without a window manager the full-screen state alone does not size the window.
    window_->setGeometry(mainWindow_->screen()->geometry());
    window_->showFullScreen();
    window_->raise();
    window_->activateWindow();
    active_ = true;
    ShowPointerAndInfo();
}

void CFullScreen::Leave() {
    if (!active_) return;
    active_ = false;
    hideTimer_->stop();
    infoTimer_->stop();
    info_->hide();
    video_->unsetCursor();
    window_->hide();
    video_->SetFitToAspect(false);
    home_->insertWidget(homeIndex_, video_, homeStretch_);
    video_->show();
    mainWindow_->activateWindow();
}

bool CFullScreen::Toggle() {
    active_ ? Leave() : Enter();
    return true;
}

bool CFullScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == video_) {
        if (event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // Leaving re-parents the video, so it waits until this event is done with.
            QTimer::singleShot(0, this, [this] { Toggle(); });
            return true;
        }
        if (event->type() == QEvent::MouseMove && active_) ShowPointerAndInfo();
    }
    return QObject::eventFilter(watched, event);
}

void CFullScreen::ShowPointerAndInfo() {
    video_->unsetCursor();
    info_->setText(infoText_());
    PlaceInfo();
    info_->show();
    info_->raise();
    infoTimer_->start(kInfoRefreshMs);
    hideTimer_->start(kPointerHideMs);
}

void CFullScreen::HidePointerAndInfo() {
    if (!active_) return;
    video_->setCursor(Qt::BlankCursor);
    info_->hide();
    infoTimer_->stop();
}

void CFullScreen::PlaceInfo() {
    info_->adjustSize();
    info_->move(24, window_->height() - info_->height() - 24);
}
