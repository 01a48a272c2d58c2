#include "mainwindow/video_area.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "download/thread_handoff.h"

namespace {

// A key press zooms by two wheel steps (a factor of the square root of 2): four presses are 4x.
constexpr double kKeySteps = 2.0;
constexpr int kWheelStepAngle = 120;  // eighths of a degree in one notch of a common wheel
constexpr int kNoteMilliseconds = 5000;
constexpr int kNoteMargin = 8;

}  // namespace

CVideoArea::CVideoArea(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    snapshotAction_ = new QAction(tr("Save snapshot\tS"), this);
    snapshotAction_->setObjectName(QStringLiteral("actionSnapshot"));
    connect(snapshotAction_, &QAction::triggered, this, &CVideoArea::Snapshot);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("videoNote"));
    note_->setStyleSheet(
        QStringLiteral("background-color: rgba(0, 0, 0, 170); color: white; padding: 4px 8px; "
                       "border-radius: 3px;"));
    note_->setAttribute(Qt::WA_TransparentForMouseEvents);
    note_->hide();
    noteTimer_ = new QTimer(this);
    noteTimer_->setSingleShot(true);
    connect(noteTimer_, &QTimer::timeout, note_, &QWidget::hide);
}

VideoSize CVideoArea::AreaSize() const {
    return VideoSize{width_.load(), height_.load()};
}

PictureView CVideoArea::View() const {
    std::lock_guard lock(viewMutex_);
    return view_;
}

void CVideoArea::SetFitToAspect(bool fit) {
    {
        std::lock_guard lock(viewMutex_);
        if (view_.fitToAspect == fit) return;
        view_.fitToAspect = fit;
    }
    emit viewChanged();
}

double CVideoArea::ZoomFactor() const {
    return view_.zoom.Factor();  // written on this thread only
}

// A new size needs the picture drawn again at that size: while the stream is paused no next
// picture would come to do it, and the image of the old size would show cut or shrunk.
void CVideoArea::resizeEvent(QResizeEvent* event) {
    width_ = event->size().width();
    height_ = event->size().height();
    PlaceNote();
    QWidget::resizeEvent(event);
    if (event->size() != event->oldSize()) emit viewChanged();
}

// Called on the stream thread: the repaint itself happens on the window's thread.
void CVideoArea::FrameReady() {
    if (repaintPending_.exchange(true)) return;
    PostTo(this, [this] { update(); });
}

void CVideoArea::paintEvent(QPaintEvent* /*event*/) {
    repaintPending_ = false;
    QPainter painter(this);
    const bool drawn = frames_.WithLatest([&](const RgbImage& image) {
        const QImage view(image.pixels, image.width, image.height, image.stride,
                          QImage::Format_RGB32);
        // A fitted picture is centred; an image of an older area size stays at the corner.
        const QPoint at = view_.fitToAspect
                              ? QPoint((width() - image.width) / 2, (height() - image.height) / 2)
                              : QPoint(0, 0);
        painter.drawImage(at, view);
        shownRect_ = QRect(at, QSize(image.width, image.height));
        for (const QRect& bar : QRegion(rect()) - QRegion(shownRect_)) {
            painter.fillRect(bar, Qt::black);
        }
    });
    if (!drawn) {
        painter.fillRect(rect(), Qt::black);
        shownRect_ = QRect();
    }
}

// Where the picture is drawn, for turning pointer positions into picture positions.
PictureRect CVideoArea::ShownRect() const {
    const QRect shown = shownRect_.isEmpty() ? rect() : shownRect_;
    return {shown.x(), shown.y(), shown.width(), shown.height()};
}

void CVideoArea::ZoomBy(double steps, QPointF pointer) {
    {
        std::lock_guard lock(viewMutex_);
        const double factor = view_.zoom.Factor() * std::pow(2.0, steps / 4.0);
        view_.zoom.ZoomAt(factor, pointer.x(), pointer.y(), ShownRect());
    }
    if (view_.zoom.Factor() <= 1.0) unsetCursor();
    emit viewChanged();
}

void CVideoArea::ZoomIn() {
    ZoomBy(kKeySteps, QRectF(rect()).center());
}

void CVideoArea::ZoomOut() {
    ZoomBy(-kKeySteps, QRectF(rect()).center());
}

void CVideoArea::ZoomReset() {
    {
        std::lock_guard lock(viewMutex_);
        view_.zoom.Reset();
    }
    unsetCursor();
    emit viewChanged();
}

void CVideoArea::Snapshot() {
    emit snapshotRequested();
}

void CVideoArea::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    ZoomBy(static_cast<double>(event->angleDelta().y()) / kWheelStepAngle, event->position());
    event->accept();
}

void CVideoArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && view_.zoom.Factor() > 1.0) {
        dragging_ = true;
        dragFrom_ = event->position();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CVideoArea::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF moved = event->position() - dragFrom_;
    dragFrom_ = event->position();
    {
        std::lock_guard lock(viewMutex_);
        view_.zoom.Pan(moved.x(), moved.y(), ShownRect());
    }
    emit viewChanged();
}

void CVideoArea::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        unsetCursor();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// With a picture shown, the video's own items come before the window's; without one, the
// window's menu shows as it does everywhere else in the window.
void CVideoArea::contextMenuEvent(QContextMenuEvent* event) {
    if (shownRect_.isEmpty()) {
        event->ignore();
        return;
    }
    QMenu menu(this);
    menu.addAction(snapshotAction_);
    if (view_.zoom.Factor() > 1.0)
        menu.addAction(tr("Reset zoom\t0"), this, &CVideoArea::ZoomReset);
    menu.addActions(windowActions_);
    menu.exec(event->globalPos());
}

void CVideoArea::ShowNote(const QString& text) {
    note_->setText(text);
    PlaceNote();
    note_->show();
    note_->raise();
    noteTimer_->start(kNoteMilliseconds);
}

// One line at the bottom left; wrapped to the area's width when longer.
void CVideoArea::PlaceNote() {
    if (note_ == nullptr) return;
    const int room = std::max(1, width() - 2 * kNoteMargin);
    note_->setWordWrap(false);
    note_->adjustSize();
    if (note_->width() > room) {
        note_->setWordWrap(true);
        note_->resize(room, note_->heightForWidth(room));
    }
    note_->move(kNoteMargin, std::max(0, height() - note_->height() - kNoteMargin));
}
