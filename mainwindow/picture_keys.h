// The picture's keys in the window-wide key table: S saves a snapshot, + and - zoom in and out,
// 0 resets the zoom.
#pragma once

class CKeyTable;
class CVideoArea;

void AddPictureKeys(CKeyTable& keys, CVideoArea& videoArea);
