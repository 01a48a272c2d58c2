// The timeline strip: the queried range with each recording drawn as a span, the playing
// position as a cursor, the time and recording under the pointer as a tooltip. The wheel zooms
// at the pointer, dragging pans; with the focus the arrows move a cursor that Enter plays from.
// Dragging with Shift selects a part of the range (for an export); its context menu offers to
// export the selection. What it shows comes from CTimelineModel; the strip only paints it and
// reports clicks.
#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "playback/timeline_model.h"

// A part of the range picked on the strip, calendar seconds; `to` is not included.
struct TimelineSelection {
    int64_t from = 0;
    int64_t to = 0;
};

class CTimelineStrip final : public QWidget {
    Q_OBJECT

public:
    explicit CTimelineStrip(QWidget* parent = nullptr);

    void SetRecords(int64_t rangeStart, int64_t rangeEnd, const std::vector<std::string>& names);
    // The playing moment, or nothing when nothing plays.
    void SetPlayPosition(std::optional<int64_t> moment);
    const CTimelineModel& Model() const { return model_; }

    // The moment a place of the strip stands for (tests click there).
    int XOfMoment(int64_t moment) const;
    // The part of the range selected by a Shift-drag; none after new records or a Shift-click.
    std::optional<TimelineSelection> Selection() const { return selection_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A click, or Enter, at a moment of the range; `where` is the place on the strip.
    void MomentChosen(int64_t moment, QPoint where);
    // The context menu's "Export this range…", with a selection.
    void ExportRequested(TimelineSelection selection);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString TextAt(int x) const;
    void PaintTicks(QPainter& painter, const QRect& bar);
    void PaintSelection(QPainter& painter, const QRect& bar);
    void DragSelection(int x);
    int64_t KeyStep() const;
    int64_t KeyCursor() const;

    CTimelineModel model_;
    std::vector<QString> names_;  // shown names, by row
    std::optional<int64_t> playing_;
    std::optional<int64_t> picked_;  // the keyboard's cursor
    std::optional<QPoint> pressedAt_;
    int64_t pressedViewStart_ = 0;
    bool dragged_ = false;
    bool selecting_ = false;  // the press came with Shift: the drag selects instead of panning
    int64_t selectAnchor_ = 0;
    std::optional<TimelineSelection> selection_;
};
