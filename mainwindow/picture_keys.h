// Binds the picture's keys of the window-wide key table: S saves a snapshot, + (or =) and - zoom
// in and out, 0 resets the zoom.
#pragma once

class CKeyTable;
class CVideoArea;

void BindPictureKeys(CKeyTable& keys, CVideoArea& videoArea);
