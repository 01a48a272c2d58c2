/*
 * Draws the recordings of a queried range as spans on a bar under a row of time ticks, and turns
 * pointer and key input into choices. The geometry, hit tests, ticks, pan and zoom all come from
 * model_. The widget itself keeps the names shown, the playing moment, the keyboard cursor
 * picked_, the selection and the state of a press. A left press that moves past a few pixels pans
 * the view, or draws a selection when Shift is held; a press released without such a drag emits
 * MomentChosen. The arrow keys move picked_ and Enter emits MomentChosen there. The wheel zooms
 * about the pointer, and the context menu emits ExportRequested for the selection.
 */
#include "mainwindow/timeline_strip.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTickRowHeight = 14;
constexpr int kBarHeight = 20;
// A move of 4 pixels or less stays a click; 5 pixels starts a drag.
constexpr int kDragThreshold = 4;  // pixels a press may move and still be a click
// The factor passed to ZoomAt per wheel notch: 0.8 for one notch up, 1/0.8 = 1.25 for one notch
// down, and powers in between for the partial notches of fine wheels.
constexpr double kZoomPerNotch = 0.8;
const QColor kSpanColour(58, 123, 213);
const QColor kCursorColour(220, 40, 40);

// moment is in seconds since the epoch, shown in local time.
QString ClockText(int64_t moment, const char* format) {
    return QDateTime::fromSecsSinceEpoch(moment).toString(QString::fromLatin1(format));
}

}  // namespace

CTimelineStrip::CTimelineStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timeline"));
    setAccessibleName(QStringLiteral("timeline"));
    setAccessibleDescription(
        QStringLiteral("Recordings of the queried range; click or press Enter to play there, "
                       "drag with Shift to select a range to export"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize CTimelineStrip::sizeHint() const {
    // The height is 14 for the ticks, 20 for the bar and 4 to spare, so 38.
    return {400, kTickRowHeight + kBarHeight + 4};
}

QSize CTimelineStrip::minimumSizeHint() const {
    return {100, kTickRowHeight + kBarHeight + 4};
}

void CTimelineStrip::SetRecords(int64_t rangeStart, int64_t rangeEnd,
                                const std::vector<std::string>& names) {
    // names_ is kept index for index with `names`, because TextAt looks names up by the model's
    // hit row.
    model_.SetRecords(rangeStart, rangeEnd, names);
    names_.clear();
    for (const std::string& name : names) {
        // Record names are the device's raw bytes, shown in the local 8-bit encoding.
        names_.push_back(QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size())));
    }
    // The keyboard cursor and the selection belonged to the old range, so both are dropped.
    picked_.reset();
    selection_.reset();
    update();
}

void CTimelineStrip::SetPlayPosition(std::optional<int64_t> moment) {
    // Only a change triggers a repaint.
    if (moment == playing_) return;
    playing_ = moment;
    update();
}

int CTimelineStrip::XOfMoment(int64_t moment) const {
    // The middle of the second, so the place reads back as the same moment.
    const double left = model_.XOf(moment, width());
    const double right = model_.XOf(moment + 1, width());
    // For example, if a second spans x 200.0 to 210.0, the result is 205, well inside it.
    return static_cast<int>(std::floor((left + right) / 2));
}

QString CTimelineStrip::TextAt(int x) const {
    const QString clock = ClockText(model_.ChosenMomentAt(x, width()), "HH:mm:ss");
    const auto hit = model_.HitAt(x, width());
    if (!hit) return clock + QStringLiteral("  no recording");
    return clock + QStringLiteral("  ") + names_[static_cast<size_t>(hit->row)];
}

// ---------------------------------------------------------------------------------------------
// Painting: hour (or finer) ticks on top, the spans on the bar, the cursors across both.

void CTimelineStrip::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QRect bar(0, kTickRowHeight, width(), kBarHeight);
    painter.fillRect(rect(), palette().window());
    painter.fillRect(bar, palette().base());
    PaintTicks(painter, bar);

    // On whole pixels, as the model's hit test reads them: a click on any painted pixel of a span
    // finds it, however short the recording.
    for (const TimelineSpan& span : model_.Spans()) {
        const TimelineColumns columns = model_.ColumnsOf(span, width());
        // Ends are clamped to -1 and width+1, so a span reaching far outside the view still fits
        // an int rectangle while its cut ends stay off screen: a span from x -50000 to 30 is drawn
        // from -1 to 30.
        const int64_t left = std::max<int64_t>(columns.left, -1);
        const int64_t right = std::min<int64_t>(columns.right, width() + 1);
        // Spans lying wholly outside the strip are skipped.
        if (right <= 0 || left >= width()) continue;
        painter.fillRect(QRect(static_cast<int>(left), bar.top() + 2,
                               static_cast<int>(right - left), bar.height() - 4),
                         kSpanColour);
    }
    painter.setPen(palette().color(QPalette::Mid));
    // Shrunk by one pixel, so the right and bottom lines of the frame fall inside the bar.
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
    PaintSelection(painter, bar);

    if (playing_) {
        const int x = static_cast<int>(model_.XOf(*playing_, width()));
        painter.setPen(QPen(kCursorColour, 2));
        painter.drawLine(x, 0, x, height());
        const QString clock = ClockText(*playing_, "HH:mm:ss");
        const int textWidth = fontMetrics().horizontalAdvance(clock) + 6;
        // The label sits just right of the cursor, but is pushed left to stay in the strip: with
        // width 400 and a label 60 wide, a cursor at 380 puts the label at 340.
        const int textLeft = std::clamp(x + 3, 0, std::max(0, width() - textWidth));
        painter.fillRect(QRect(textLeft, 0, textWidth, kTickRowHeight), kCursorColour);
        painter.setPen(Qt::white);
        painter.drawText(QRect(textLeft, 0, textWidth, kTickRowHeight), Qt::AlignCenter, clock);
    }
    // The dashed keyboard cursor shows only with focus; event() repaints when the focus comes or
    // goes.
    if (picked_ && hasFocus()) {
        const int x = static_cast<int>(model_.XOf(*picked_, width()));
        painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DashLine));
        painter.drawLine(x, bar.top(), x, bar.bottom());
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

// Ticks at a round step, seconds to centuries, that leaves room for their labels.
void CTimelineStrip::PaintTicks(QPainter& painter, const QRect& bar) {
    // The label width is the width of a full clock text plus a margin, and the model uses it to
    // pick a tick step that leaves room for the labels.
    const int labelWidth = fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 12;
    const TimelineTicks ticks = model_.Ticks(width(), labelWidth);
    // Minutes keeps this default format.
    const char* format = "HH:mm";
    switch (ticks.label) {
        case TimelineTickLabel::Seconds:
            format = "HH:mm:ss";
            break;
        case TimelineTickLabel::Minutes:
            break;
        case TimelineTickLabel::Days:
            format = "MM-dd";
            break;
        case TimelineTickLabel::Months:
            format = "yyyy-MM";
            break;
        case TimelineTickLabel::Years:
            format = "yyyy";
            break;
    }
    painter.setPen(palette().color(QPalette::WindowText));
    for (const int64_t tick : ticks.moments) {
        const int x = static_cast<int>(model_.XOf(tick, width()));
        // Each tick is a 3-pixel mark above the bar, with its label to its right.
        painter.drawLine(x, bar.top() - 3, x, bar.top());
        painter.drawText(QRect(x + 2, 0, labelWidth, kTickRowHeight),
                         Qt::AlignLeft | Qt::AlignBottom, ClockText(tick, format));
    }
}

// The selection: a see-through band across the strip, and a frame around its part of the bar so
// it shows over the spans too.
void CTimelineStrip::PaintSelection(QPainter& painter, const QRect& bar) {
    if (!selection_) return;
    // Clamped the same way as the spans, so a selection far outside the view still gives sane
    // numbers.
    const double left = std::max(model_.XOf(selection_->from, width()), -1.0);
    const double right = std::min(model_.XOf(selection_->to, width()), width() + 1.0);
    if (right <= 0 || left >= width()) return;
    const QColor highlight = palette().color(QPalette::Highlight);
    QColor band = highlight;
    band.setAlpha(70);
    // At least one pixel wide, so a selection shorter than a pixel still shows.
    const double span = std::max(right - left, 1.0);
    painter.fillRect(QRectF(left, 0, span, height()), band);
    painter.setPen(QPen(highlight.darker(160), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(left + 1, bar.top() + 1, std::max(span - 2, 1.0), bar.height() - 2));
}

// ---------------------------------------------------------------------------------------------
// Pointer and keys.

bool CTimelineStrip::event(QEvent* event) {
    // Focus changes fall through to QWidget after the repaint, so its own focus handling still
    // runs.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), TextAt(help->pos().x()), this);
        // The tooltip is built here from the position, so QWidget's own tooltip text is not used.
        return true;
    }
    return QWidget::event(event);
}

void CTimelineStrip::mousePressEvent(QMouseEvent* event) {
    // Other buttons go to the base handler, so the right button still reaches the context menu.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressedAt_ = event->position().toPoint();
    // The pan is worked out from the view as it was at the press, so the whole drag sets the
    // offset and rounding does not add up over many moves.
    pressedViewStart_ = model_.ViewStart();
    dragged_ = false;
    selecting_ = (event->modifiers() & Qt::ShiftModifier) != 0;
    if (selecting_) {
        // The anchor is clamped into the queried range, as every selection end is.
        selectAnchor_ = std::clamp(model_.MomentAt(pressedAt_->x(), width()), model_.RangeStart(),
                                   model_.RangeEnd());
    }
}

// The selection from the pressed moment to the one under `x`, either way round.
void CTimelineStrip::DragSelection(int x) {
    const int64_t moment =
        std::clamp(model_.MomentAt(x, width()), model_.RangeStart(), model_.RangeEnd());
    const int64_t from = std::min(selectAnchor_, moment);
    const int64_t to = std::max(selectAnchor_, moment);
    // A zero-length drag clears the selection.
    if (to > from)
        selection_ = TimelineSelection{from, to};
    else
        selection_.reset();
    update();
}

void CTimelineStrip::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (pressedAt_ && (event->buttons() & Qt::LeftButton)) {
        const int dx = at.x() - pressedAt_->x();
        // Once past the threshold, the press stays a drag even if the pointer comes back, so it
        // never ends as a click.
        dragged_ = dragged_ || std::abs(dx) > kDragThreshold;
        if (dragged_ && selecting_) {
            DragSelection(at.x());
        } else if (dragged_ && width() > 0) {
            const double perPixel =
                static_cast<double>(model_.ViewEnd() - model_.ViewStart()) / width();
            // For example, a view of 3600 s over 360 px is 10 s a pixel, so dragging 30 px to the
            // right puts the view's start 300 s earlier.
            const int64_t wanted = pressedViewStart_ - std::llround(dx * perPixel);
            // PanBy takes a relative amount, hence the difference from where the view stands now.
            model_.PanBy(wanted - model_.ViewStart());
            update();
        }
    }
    // A tooltip already showing follows the pointer.
    if (QToolTip::isVisible()) {
        QToolTip::showText(event->globalPosition().toPoint(), TextAt(at.x()), this);
    }
}

void CTimelineStrip::mouseReleaseEvent(QMouseEvent* event) {
    // A release with no press seen here goes to the base handler.
    if (event->button() != Qt::LeftButton || !pressedAt_) return QWidget::mouseReleaseEvent(event);
    const QPoint at = event->position().toPoint();
    const bool click = !dragged_;
    const bool selecting = selecting_;
    pressedAt_.reset();
    dragged_ = false;
    selecting_ = false;
    if (selecting) {
        // A Shift-click without a drag clears the selection.
        if (click) {
            selection_.reset();
            update();
        } else {
            DragSelection(at.x());
        }
        return;
    }
    // Only a left press released without a drag chooses a moment, and it reports the release
    // point.
    if (click) emit MomentChosen(model_.ChosenMomentAt(at.x(), width()), at);
}

void CTimelineStrip::wheelEvent(QWheelEvent* event) {
    const double notches = event->angleDelta().y() / 120.0;
    // A purely horizontal wheel movement does nothing here.
    if (notches == 0) return;
    model_.ZoomAt(std::pow(kZoomPerNotch, notches),
                  model_.MomentAt(event->position().x(), width()));
    update();
    event->accept();
}

// Where the keyboard's cursor stands: where the arrows moved it, else the playing position, else
// the middle of the view.
int64_t CTimelineStrip::KeyCursor() const {
    // For example, with no arrow pressed and nothing playing, a view of 1000 to 2000 puts the
    // cursor at 1500.
    return picked_.value_or(playing_.value_or((model_.ViewStart() + model_.ViewEnd()) / 2));
}

int64_t CTimelineStrip::KeyStep() const {
    // A sixtieth of the view and at least one second: a view of 3600 s steps by 60 s, and a view
    // of 30 s steps by 1 s.
    return std::max<int64_t>(1, (model_.ViewEnd() - model_.ViewStart()) / 60);
}

void CTimelineStrip::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        const int64_t from = KeyCursor();
        const int64_t step = key == Qt::Key_Left ? -KeyStep() : KeyStep();
        // The cursor stays within the range, at most its last second, RangeEnd - 1.
        picked_ = std::clamp(from + step, model_.RangeStart(), model_.RangeEnd() - 1);
        // The view follows the cursor.
        if (*picked_ < model_.ViewStart()) model_.PanBy(*picked_ - model_.ViewStart());
        // Panning by the overshoot plus one leaves the cursor on the view's last second; past the
        // left edge, the line above leaves it on the first.
        if (*picked_ >= model_.ViewEnd()) model_.PanBy(*picked_ - model_.ViewEnd() + 1);
        update();
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        const int64_t moment = KeyCursor();
        // The point given is where a click would pick the same moment, halfway down the strip.
        emit MomentChosen(moment, QPoint(XOfMoment(moment), height() / 2));
        return;
    }
    // Other keys go to QWidget's handler.
    QWidget::keyPressEvent(event);
}

void CTimelineStrip::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* exportRange = menu.addAction(QStringLiteral("Export this range…"));
    exportRange->setEnabled(selection_.has_value());
    // selection_ is checked again after exec, because the menu's own event loop may have run
    // SetRecords, which clears it.
    if (menu.exec(event->globalPos()) == exportRange && selection_)
        emit ExportRequested(*selection_);
}
