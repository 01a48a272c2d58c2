/*
 * Answers whether the folder's manifest lists a recording as complete and its named file still has
 * the listed size and SHA-256. The manifest is read once in the constructor and reused for every
 * query.
 */
#include "download/skip_existing.h"

#include <system_error>

#include "download/sha256.h"

namespace fs = std::filesystem;

CSkipExisting::CSkipExisting(const fs::path& folder)
    : folder_(folder), entries_(CDownloadManifest(folder).Load()) {}

bool CSkipExisting::HasCompleteFile(const std::string& recordName) const {
    for (const ManifestEntry& entry : entries_) {
        if (entry.kind.empty() && entry.recording == recordName &&
            entry.status == CDownloadManifest::kComplete && StillAsListed(entry))
            return true;
    }
    return false;
}

bool CSkipExisting::StillAsListed(const ManifestEntry& entry) const {
    // Only a plain name in this folder counts: a line never points elsewhere.
    const fs::path name(entry.file);
    if (entry.file.empty() || name.filename() != name || name == "." || name == "..") return false;
    const fs::path file = folder_ / name;
    std::error_code error;
    // error is read after both calls because file_size, on failure, sets it and returns no real
    // size.
    if (!fs::is_regular_file(file, error) || fs::file_size(file, error) != entry.size || error)
        return false;
    const auto digest = DigestFile(file);  // the size matches: worth reading the whole file
    return digest && digest->size == entry.size && digest->sha256 == entry.sha256;
}
