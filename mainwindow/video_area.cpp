#include "mainwindow/video_area.h"

#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

CVideoArea::CVideoArea(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

VideoSize CVideoArea::AreaSize() const {
    return VideoSize{width_.load(), height_.load()};
}

void CVideoArea::resizeEvent(QResizeEvent* event) {
    width_ = event->size().width();
    height_ = event->size().height();
    QWidget::resizeEvent(event);
}

// Called on the stream thread: the repaint itself happens on the window's thread.
void CVideoArea::FrameReady() {
    if (repaintPending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
}

void CVideoArea::paintEvent(QPaintEvent* /*event*/) {
    repaintPending_ = false;
    QPainter painter(this);
    const bool drawn = frames_.WithLatest([&](const RgbImage& image) {
        const QImage view(image.pixels, image.width, image.height, image.stride,
                          QImage::Format_RGB32);
        painter.drawImage(QPoint(0, 0), view);
        if (image.width < width() || image.height < height()) {  // the area grew since
            painter.fillRect(QRect(image.width, 0, width() - image.width, height()), Qt::black);
            painter.fillRect(QRect(0, image.height, image.width, height() - image.height),
                             Qt::black);
        }
    });
    if (!drawn) painter.fillRect(rect(), Qt::black);
}
