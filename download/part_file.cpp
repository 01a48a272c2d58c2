/*
 * Writes a download under a numbered part name and then moves it to its final name. Create
 * reserves the first free part path with an exclusive create and returns a stream over a copy of
 * the descriptor, keeping the descriptor to sync the file and to confirm its identity. Publish
 * syncs, checks that the part name is still this file, and renames it without replacing to the
 * first free final name. Discard removes the part file and Keep syncs it and leaves it. Each ends
 * in Release, so an object holds one file at a time.
 */
#include "download/part_file.h"

#include <cerrno>
#include <utility>

#include "download/download_rules.h"
#include "download/new_file.h"

namespace fs = std::filesystem;

CPartFile::~CPartFile() {
    CloseDescriptor(descriptor_);
}

// The source is left with descriptor -1 and not reserved, so its destructor closes nothing and
// Publish on it returns false.
CPartFile::CPartFile(CPartFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      recordName_(std::move(other.recordName_)),
      ext_(std::move(other.ext_)),
      part_(std::move(other.part_)),
      final_(std::move(other.final_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      reserved_(std::exchange(other.reserved_, false)) {}

CPartFile& CPartFile::operator=(CPartFile&& other) noexcept {
    if (this != &other) {
        CloseDescriptor(descriptor_);
        folder_ = std::move(other.folder_);
        recordName_ = std::move(other.recordName_);
        ext_ = std::move(other.ext_);
        part_ = std::move(other.part_);
        final_ = std::move(other.final_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        reserved_ = std::exchange(other.reserved_, false);
    }
    return *this;
}

FILE* CPartFile::Create(const fs::path& folder, std::string_view recordName, std::string_view ext) {
    // A file held before is closed first, neither removed nor published.
    Release();
    folder_ = folder;
    recordName_ = recordName;
    ext_ = ext;
    final_.clear();
    part_.clear();
    const std::string base = SafeFileName(recordName_);
    const std::string partExt = ext_ + std::string(kPartSuffix);
    // Only a taken name moves on to the next copy number; any other failure ends the search at
    // once.
    for (int copy = 1; copy <= kMaxNameCopies && descriptor_ < 0; ++copy) {
        part_ = NumberedPath(folder, base, copy, partExt);
        descriptor_ = CreateNewDescriptor(part_);
        if (descriptor_ < 0 && errno != EEXIST) break;
    }
    if (descriptor_ < 0) return nullptr;
    // The stream works on a copy, so the caller may close it while descriptor_ stays open for
    // Publish.
    FILE* stream = StreamOver(descriptor_, "wb+");
    if (!stream) {
        Discard();
        return nullptr;
    }
    reserved_ = true;
    return stream;
}

bool CPartFile::Publish() {
    if (!reserved_) return false;
    // A file that cannot reach the disk whole is not named as if it were.
    if (!SyncToDisk(descriptor_) || !NameIsFile(part_, descriptor_)) {
        final_.clear();
        return false;
    }
    const std::string base = SafeFileName(recordName_);
    for (int copy = 1; copy <= kMaxNameCopies; ++copy) {
        final_ = NumberedPath(folder_, base, copy, ext_);
        if (RenameNoReplace(part_, final_)) {
            // The part file's name was swapped for another file between the look and the
            // rename: what now has the final name was never written here. It goes, and the
            // file written is lost with the name that was taken from it.
            if (!NameIsFile(final_, descriptor_)) {
                std::error_code ignored;
                fs::remove(final_, ignored);
                final_.clear();
                Release();
                return false;
            }
            SyncFolder(folder_);
            Release();
            return true;
        }
        // Any failure other than a taken name gives up, and the file stays reserved under its part
        // name.
        if (errno != EEXIST) break;
    }
    final_.clear();
    return false;
}

void CPartFile::Discard() {
    if (descriptor_ >= 0 && NameIsFile(part_, descriptor_)) {
        std::error_code ignored;
        fs::remove(part_, ignored);
    }
    Release();
}

void CPartFile::Keep() {
    if (descriptor_ >= 0) SyncToDisk(descriptor_);
    Release();
}

void CPartFile::Release() {
    CloseDescriptor(descriptor_);
    descriptor_ = -1;
    reserved_ = false;
}

uint64_t CPartFile::PartSize() const {
    const int64_t size = descriptor_ >= 0 ? SizeOf(descriptor_) : -1;
    // A failed size query and an empty file both read as 0.
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}
