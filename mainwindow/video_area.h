// The video area: a plain widget that paints the newest image the renderer published. The
// renderer converts and scales on the stream thread, so painting is one unscaled image blit.
// It also holds the digital zoom (Ctrl+wheel at the pointer, drag to pan) and the placement of
// the picture (filling the area, or fitted with black bars in full screen), which the renderer
// reads with each picture.
#pragma once

#include <QList>
#include <QWidget>

#include <atomic>
#include <mutex>

#include "playback/video_render.h"

class QAction;
class QLabel;
class QTimer;

class CVideoArea final : public QWidget, public IVideoTarget {
    Q_OBJECT

public:
    explicit CVideoArea(QWidget* parent = nullptr);

    VideoSize AreaSize() const override;
    VideoFrameExchange& Frames() override { return frames_; }
    void FrameReady() override;
    PictureView View() const override;

    // Fitted, the picture keeps its shape with black bars beside it (full screen); otherwise it
    // fills the area.
    void SetFitToAspect(bool fit);
    double ZoomFactor() const;
    // A short note over the picture, such as where a snapshot went; it goes after a few seconds.
    void ShowNote(const QString& text);
    // Items of the window's own menu, shown after the video's items in its context menu.
    void AddMenuActions(const QList<QAction*>& actions) { windowActions_ = actions; }

public slots:
    void ZoomIn();
    void ZoomOut();
    void ZoomReset();
    void Snapshot();

signals:
    // The zoom, the placement or the size changed: the picture shown should be drawn again.
    void viewChanged();
    // The user asked for a snapshot of the picture shown.
    void snapshotRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Zooms by `steps` (each a factor of the fourth root of 2) keeping the picture point at
    // `pointer` in place.
    void ZoomBy(double steps, QPointF pointer);
    PictureRect ShownRect() const;
    void PlaceNote();

    VideoFrameExchange frames_;
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    std::atomic<bool> repaintPending_{false};  // one queued repaint at a time, however many frames

    mutable std::mutex viewMutex_;  // the stream thread reads the view; this thread writes it
    PictureView view_;
    QRect shownRect_;  // where the newest image was painted
    bool dragging_ = false;
    QPointF dragFrom_;

    QAction* snapshotAction_ = nullptr;
    QList<QAction*> windowActions_;
    QLabel* note_ = nullptr;
    QTimer* noteTimer_ = nullptr;
};
