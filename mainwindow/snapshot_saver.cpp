#include "mainwindow/snapshot_saver.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "download/new_file.h"
#include "playback/mirovan_core.h"
#include "playback/png_writer.h"
#include "playback/snapshot_name.h"

namespace {

constexpr int kMostNamesTried = 1000;

std::filesystem::path FilePath(const QString& folder, const std::string& baseName, int number) {
    const std::string suffix = number > 1 ? " (" + std::to_string(number) + ")" : "";
    return std::filesystem::path(folder.toStdU16String()) /
           std::filesystem::path(std::u8string(baseName.begin(), baseName.end()) +
                                 std::u8string(suffix.begin(), suffix.end()) + u8".png");
}

QString Shown(const std::filesystem::path& path) {
    return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string()));
}

// Writes the bytes into a new file "<base>.png", "<base> (2).png", ... whichever is free first.
// The written file's path, or an empty path when no file could be written.
std::filesystem::path WriteNew(const QString& folder, const std::string& baseName,
                               const std::vector<uint8_t>& bytes) {
    for (int number = 1; number <= kMostNamesTried; ++number) {
        const std::filesystem::path path = FilePath(folder, baseName, number);
        FILE* file = OpenNewFile(path);
        if (file == nullptr && errno == EEXIST) continue;
        if (file == nullptr) return {};
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        if (std::fclose(file) == 0 && written) return path;
        std::filesystem::remove(path);
        return {};
    }
    return {};
}

}  // namespace

QString SnapshotFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) +
           QStringLiteral("/Mirovan");
}

QString SaveSnapshot(CMirovanCore& core) {
    RgbImage picture;
    const std::optional<uint32_t> pictureMs = core.Shown().CopyWhole(picture);
    if (!pictureMs) return QObject::tr("No picture to save yet: play a recording first.");
    std::string error;
    const auto png = EncodePng(picture, error);
    if (!png)
        return QObject::tr("The snapshot was not saved: %1.").arg(QString::fromStdString(error));
    const QString folder = SnapshotFolder();
    if (!QDir().mkpath(folder)) {
        return QObject::tr("The snapshot was not saved: cannot make the folder %1.")
            .arg(QDir::toNativeSeparators(folder));
    }
    const std::string baseName =
        SnapshotBaseName(core.PlayingName(), core.m_nStartTime.load(), *pictureMs);
    const std::filesystem::path saved = WriteNew(folder, baseName, *png);
    if (saved.empty()) {
        return QObject::tr("The snapshot was not saved: cannot write into %1.")
            .arg(QDir::toNativeSeparators(folder));
    }
    return QObject::tr("Snapshot saved: %1").arg(Shown(saved));
}
