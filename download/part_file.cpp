#include "download/part_file.h"

#include <cerrno>

#include "download/download_rules.h"
#include "download/new_file.h"

namespace fs = std::filesystem;

FILE* CPartFile::Create(const fs::path& folder, std::string_view recordName, std::string_view ext) {
    folder_ = folder;
    recordName_ = recordName;
    ext_ = ext;
    final_.clear();
    FILE* file = CreateOutputFile(folder, recordName, ext_ + std::string(kPartSuffix), part_);
    reserved_ = file != nullptr;
    return file;
}

bool CPartFile::Publish() {
    if (!reserved_) return false;
    const std::string base = SafeFileName(recordName_);
    for (int copy = 1; copy <= kMaxNameCopies; ++copy) {
        final_ = NumberedPath(folder_, base, copy, ext_);
        if (RenameNoReplace(part_, final_)) {
            reserved_ = false;
            return true;
        }
        if (errno != EEXIST) break;
    }
    final_.clear();
    return false;
}

void CPartFile::Discard() {
    if (!reserved_) return;
    std::error_code ignored;
    fs::remove(part_, ignored);
    reserved_ = false;
}

uint64_t CPartFile::PartSize() const {
    std::error_code error;
    const uintmax_t size = fs::file_size(part_, error);
    return error ? 0 : static_cast<uint64_t>(size);
}
