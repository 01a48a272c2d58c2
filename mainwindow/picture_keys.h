// The picture's keys, window-wide: S saves a snapshot, + and - zoom in and out, 0 resets the
// zoom. Keys typed into a text field or a picker stay theirs.
#pragma once

#include <QObject>

class QWidget;
class CVideoArea;

class CPictureKeys final : public QObject {
    Q_OBJECT

public:
    // Watches the key presses the application delivers to `window` and its children.
    CPictureKeys(QWidget* window, CVideoArea* videoArea);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    CVideoArea* videoArea_;
};
