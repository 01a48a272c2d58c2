// Full screen: the video area alone fills the screen in a window of its own, and goes back to its
// place in the main window on leaving, which keeps its size, place and state. In full screen the
// pointer hides after a moment still; moving it shows it again with a line of position, speed
// and recording name. A double click on the video enters and leaves.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;
class QTimer;
class CVideoArea;

class CFullScreen : public QObject {
    Q_OBJECT

public:
    static constexpr int kPointerHideMs = 2000;
    static constexpr int kInfoRefreshMs = 250;

    // video: the video area, at its place in `home`; infoText gives the overlay's line. In full
    // screen the picture is fitted with its aspect kept; in the window it fills the area.
    CFullScreen(CVideoArea* video, QBoxLayout* home, QWidget* mainWindow,
                std::function<QString()> infoText);
    ~CFullScreen() override;

    bool Active() const { return active_; }
    // The window the video fills the screen in (the key table serves it too).
    QWidget* Window() const { return window_; }
    void Enter();
    void Leave();
    bool Toggle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowPointerAndInfo();
    void HidePointerAndInfo();
    void PlaceInfo();

    CVideoArea* video_;
    QBoxLayout* home_;
    QWidget* mainWindow_;
    std::function<QString()> infoText_;
    QPointer<QWidget> window_;
    QLabel* info_;
    QTimer* hideTimer_;
    QTimer* infoTimer_;
    bool active_ = false;
    int homeIndex_ = 0;
    int homeStretch_ = 0;
};
