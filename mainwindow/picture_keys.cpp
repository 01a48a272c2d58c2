#include "mainwindow/picture_keys.h"

#include "mainwindow/key_table.h"
#include "mainwindow/video_area.h"

void BindPictureKeys(CKeyTable& keys, CVideoArea& videoArea) {
    auto act = [&videoArea](void (CVideoArea::*slot)()) {
        return [&videoArea, slot] {
            (videoArea.*slot)();
            return true;
        };
    };
    keys.Bind(Qt::Key_S, act(&CVideoArea::Snapshot));
    keys.Bind(Qt::Key_Plus, act(&CVideoArea::ZoomIn));
    // The + of most keyboards needs Shift; its key without Shift zooms in too.
    keys.Bind(Qt::Key_Equal, act(&CVideoArea::ZoomIn));
    keys.Bind(Qt::Key_Minus, act(&CVideoArea::ZoomOut));
    keys.Bind(Qt::Key_0, act(&CVideoArea::ZoomReset));
}
