/*
 * Saves a copy of the shown picture as a PNG in two halves. On the caller's thread it copies the
 * picture, makes the folder and creates the first free numbered file, so the name is held before
 * anything is encoded. A pool of one thread then encodes into that open file. The note of the
 * outcome comes back to the saver's thread through Finished. The destructor waits for the pool, so
 * a save already begun is not cut off.
 */
#include "mainwindow/snapshot_saver.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "download/new_file.h"
#include "playback/mirovan_core.h"
#include "playback/png_writer.h"
#include "playback/snapshot_name.h"

namespace {

// Names tried before giving up: when "<base>.png" through "<base> (1000).png" are all taken, the
// save fails with the same note as a folder that cannot be written.
constexpr int kMostNamesTried = 1000;

std::filesystem::path FilePath(const QString& folder, const std::string& baseName, int number) {
    // Number 1 gets no suffix: 1 gives "<base>.png", 3 gives "<base> (3).png".
    const std::string suffix = number > 1 ? " (" + std::to_string(number) + ")" : "";
    return std::filesystem::path(folder.toStdU16String()) /
           std::filesystem::path(std::u8string(baseName.begin(), baseName.end()) +
                                 std::u8string(suffix.begin(), suffix.end()) + u8".png");
}

QString Shown(const std::filesystem::path& path) {
    return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string()));
}

QString CannotWrite(const QString& folder) {
    return QObject::tr("The snapshot was not saved: cannot write into %1.")
        .arg(QDir::toNativeSeparators(folder));
}

// A new file "<base>.png", "<base> (2).png", ... whichever is free first, created (so the name is
// taken) and open; a null file when none could be made.
struct ReservedFile {
    std::filesystem::path path;
    FILE* file = nullptr;
};

ReservedFile ReserveNew(const QString& folder, const std::string& baseName) {
    for (int number = 1; number <= kMostNamesTried; ++number) {
        const std::filesystem::path path = FilePath(folder, baseName, number);
        FILE* file = OpenNewFile(path);
        // Only a name already taken moves on to the next number; any other failure to create ends
        // the search with a null file.
        if (file == nullptr && errno == EEXIST) continue;
        if (file == nullptr) return {};
        return {path, file};
    }
    return {};
}

// Worker: encodes and writes into the reserved file; removes it when that fails.
QString EncodeInto(const RgbImage& picture, const ReservedFile& target, const QString& folder) {
    std::string error;
    const auto png = EncodePng(picture, error);
    const bool written =
        png && std::fwrite(png->data(), 1, png->size(), target.file) == png->size();
    // The file is closed whether or not the write worked. A failed write or close leaves a partial
    // file, which is then removed.
    const bool closed = std::fclose(target.file) == 0;
    if (written && closed) return QObject::tr("Snapshot saved: %1").arg(Shown(target.path));
    std::error_code ignored;
    std::filesystem::remove(target.path, ignored);
    // An encoding failure gives the encoder's own reason; otherwise it was the writing that
    // failed.
    if (!png)
        return QObject::tr("The snapshot was not saved: %1.").arg(QString::fromStdString(error));
    return CannotWrite(folder);
}

}  // namespace

QString SnapshotFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) +
           QStringLiteral("/Mirovan");
}

CSnapshotSaver::CSnapshotSaver(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("snapshotSaver"));
    // One at a time: a 4K picture's copy is 33 MB, and the files are written in the order taken.
    worker_.setMaxThreadCount(1);
}

CSnapshotSaver::~CSnapshotSaver() {
    WaitForPending();
}

void CSnapshotSaver::WaitForPending() {
    worker_.waitForDone();
}

void CSnapshotSaver::Save(CMirovanCore& core) {
    RgbImage picture;
    const std::optional<uint32_t> pictureMs = core.Shown().CopyWhole(picture);
    // No time means nothing has been shown yet, and Finished is emitted before Save returns.
    if (!pictureMs) {
        emit Finished(tr("No picture to save yet: play a recording first."));
        return;
    }
    SaveImage(std::move(picture), SnapshotFolder(),
              SnapshotBaseName(core.PlayingName(), core.m_nStartTime.load(), *pictureMs));
}

void CSnapshotSaver::SaveImage(RgbImage picture, const QString& folder,
                               const std::string& baseName) {
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        emit Finished(tr("The snapshot was not saved: cannot make the folder %1.")
                          .arg(QDir::toNativeSeparators(folder)));
        return;
    }
    const ReservedFile target = ReserveNew(folder, baseName);
    if (target.file == nullptr) {
        emit Finished(CannotWrite(folder));
        return;
    }
    // The task reaches the pixels through a shared pointer rather than holding the picture itself.
    auto image = std::make_shared<RgbImage>(std::move(picture));
    worker_.start([this, image, target, folder] {
        if (beforeEncode_) beforeEncode_();
        const QString note = EncodeInto(*image, target, folder);
        // The saver is the context of this queued call, so Finished is emitted on the saver's
        // thread, and Qt drops the call if the saver is gone by then.
        QMetaObject::invokeMethod(
            this, [this, note] { emit Finished(note); }, Qt::QueuedConnection);
    });
}
