// Saves the picture being shown as a PNG file in the user's pictures folder.
#pragma once

#include <QString>

class CMirovanCore;

// The folder snapshots go to: "Mirovan" in the user's pictures folder.
QString SnapshotFolder();

// Saves the newest picture at its decoded size, without zoom, under a name of its wall-clock
// time in the recording, never replacing a file. Returns the note telling the user where it
// went, or why it did not.
QString SaveSnapshot(CMirovanCore& core);
