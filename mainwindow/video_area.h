// The video area: a plain widget that paints the newest image the renderer published. The
// renderer converts and scales on the stream thread, so painting is one unscaled image blit.
#pragma once

#include <QWidget>

#include <atomic>

#include "playback/video_render.h"

class CVideoArea final : public QWidget, public IVideoTarget {
    Q_OBJECT

public:
    explicit CVideoArea(QWidget* parent = nullptr);

    VideoSize AreaSize() const override;
    VideoFrameExchange& Frames() override { return frames_; }
    void FrameReady() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    VideoFrameExchange frames_;
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    std::atomic<bool> repaintPending_{false};  // one queued repaint at a time, however many frames
};
