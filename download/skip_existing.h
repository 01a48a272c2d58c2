// The skip-existing rule of a download: a recording is skipped only when its complete file is
// already in the folder, as the folder's manifest (CDownloadManifest) lists it AND as the file
// still is: the listed file is there with the listed size and SHA-256. A file that was cut short,
// changed, removed, or never listed complete (a stopped or failed one) is fetched again.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "download/download_manifest.h"

class CSkipExisting {
public:
    // Reads the folder's manifest once.
    explicit CSkipExisting(const std::filesystem::path& folder);

    // Whether a complete file of this recording is in the folder.
    bool HasCompleteFile(const std::string& recordName) const;

private:
    bool StillAsListed(const ManifestEntry& entry) const;

    std::filesystem::path folder_;
    std::vector<ManifestEntry> entries_;
};
