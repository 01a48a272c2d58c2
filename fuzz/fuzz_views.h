// Views that show nothing, for fuzz targets that drive the cores, and a scratch folder that each
// input starts empty.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "download/download_view.h"
#include "playback/mirovan_view.h"

using QuietMirovanView = CHeadlessMirovanView;
using QuietDownloadView = CHeadlessDownloadView;

// A folder of this process under the system's temporary folder, made on first use and removed
// when the process ends.
inline const std::filesystem::path& ScratchFolder() {
    struct Folder {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("mirovan-fuzz-" + std::to_string(getpid()));
        Folder() { std::filesystem::create_directories(path); }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

// The entries of the scratch folder; each must be a regular file directly inside it. Removes
// them, so the next input starts with an empty folder.
inline bool ScratchHoldsOnlyFiles() {
    bool onlyFiles = true;
    for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder())) {
        onlyFiles &= entry.is_regular_file() && entry.path().parent_path() == ScratchFolder();
        std::filesystem::remove_all(entry.path());
    }
    return onlyFiles;
}
