// Saves the picture being shown as a PNG file in the user's pictures folder. Encoding a large
// picture takes a second or more, so the window's thread only copies it and takes a name; the
// encoding and writing run on a worker, and the result comes back to the window's thread.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <string>

#include "playback/frame_exchange.h"

class CMirovanCore;

// The folder snapshots go to: "Mirovan" in the user's pictures folder.
QString SnapshotFolder();

class CSnapshotSaver final : public QObject {
    Q_OBJECT

public:
    explicit CSnapshotSaver(QObject* parent = nullptr);
    // Finishes the saves begun: a snapshot taken just before the window closes is written whole.
    ~CSnapshotSaver() override;

    // Window's thread. Saves the newest picture at its decoded size, without zoom, under a name
    // of its wall-clock time in the recording, never replacing a file. Finished tells the note
    // saying where it went, or why it did not (at once when there is nothing to save).
    void Save(CMirovanCore& core);
    // Saves `picture` as "<baseName>.png" in `folder`, or "<baseName> (2).png", ... whichever is
    // free when it is called: the name is taken at once, so snapshots taken in quick succession
    // get names in the order they were taken.
    void SaveImage(RgbImage picture, const QString& folder, const std::string& baseName);
    // Waits until every save begun has been written (its Finished is still to come).
    void WaitForPending();

    // Tests: runs on the worker before each encoding.
    void SetBeforeEncode(std::function<void()> hook) { beforeEncode_ = std::move(hook); }

signals:
    // On the window's thread.
    void Finished(const QString& note);

private:
    QThreadPool worker_;
    std::function<void()> beforeEncode_;
};
