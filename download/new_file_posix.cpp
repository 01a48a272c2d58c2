#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "download/new_file.h"

FILE* OpenNewFile(const std::filesystem::path& path) {
    return std::fopen(path.c_str(), "wb+x");
}

namespace {

// Failures that say the file system offers no such rename, rather than that it failed.
bool NotOffered(int error) {
    return error == EINVAL || error == ENOSYS || error == EPERM || error == ENOTSUP ||
           error == EOPNOTSUPP;
}

}  // namespace

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (!NotOffered(errno)) return false;
#endif
    // A hard link fails with EEXIST when the name is taken; then the old name goes.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    if (!NotOffered(errno)) return false;
    // A file system with neither (e.g. FAT without RENAME_NOREPLACE): look, then rename. Only a
    // file made by someone else in between could be replaced.
    if (access(to.c_str(), F_OK) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool SyncToDisk(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
}
