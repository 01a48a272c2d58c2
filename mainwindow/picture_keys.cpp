#include "mainwindow/picture_keys.h"

#include <QString>

#include "mainwindow/key_table.h"
#include "mainwindow/video_area.h"

void AddPictureKeys(CKeyTable& keys, CVideoArea& videoArea) {
    auto text = [](const char* utf8) { return QString::fromUtf8(utf8); };
    auto act = [&videoArea](void (CVideoArea::*slot)()) {
        return [&videoArea, slot] {
            (videoArea.*slot)();
            return true;
        };
    };
    keys.Add(Qt::Key_S, text("S"), text("Save the picture shown as PNG (Pictures/Mirovan)"),
             act(&CVideoArea::Snapshot));
    keys.Add(Qt::Key_Plus, text("+"), text("Zoom into the picture"), act(&CVideoArea::ZoomIn));
    // The + of most keyboards needs Shift; its key without Shift zooms in too.
    keys.Add(Qt::Key_Equal, text("="), text("Zoom into the picture"), act(&CVideoArea::ZoomIn));
    keys.Add(Qt::Key_Minus, text("-"), text("Zoom out"), act(&CVideoArea::ZoomOut));
    keys.Add(Qt::Key_0, text("0"), text("Whole picture (no zoom)"), act(&CVideoArea::ZoomReset));
}
