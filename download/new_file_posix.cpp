#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download/new_file.h"

namespace {

// Opens `path` with `flags` and keeps it only when it is a regular file. O_NONBLOCK keeps the
// open from waiting on a FIFO; it is cleared again for the reads and writes.
int OpenRegular(const std::filesystem::path& path, int flags) {
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ELOOP) errno = EINVAL;  // a symbolic link
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Failures that say the file system offers no such rename, rather than that it failed.
bool NotOffered(int error) {
    return error == EINVAL || error == ENOSYS || error == EPERM || error == ENOTSUP ||
           error == EOPNOTSUPP;
}

}  // namespace

int CreateNewDescriptor(const std::filesystem::path& path) {
    // O_EXCL with O_CREAT never follows a symbolic link: the name must be free.
    return open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666);
}

FILE* OpenNewFile(const std::filesystem::path& path) {
    const int fd = CreateNewDescriptor(path);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb+");
    if (!file) close(fd);
    return file;
}

int OpenRegularFile(const std::filesystem::path& path) {
    return OpenRegular(path, O_RDONLY);
}

int OpenAppendFile(const std::filesystem::path& path) {
    return OpenRegular(path, O_RDWR | O_APPEND | O_CREAT);
}

FILE* StreamOver(int descriptor, const char* mode) {
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    FILE* file = fdopen(copy, mode);
    if (!file) close(copy);
    return file;
}

bool NameIsFile(const std::filesystem::path& path, int descriptor) {
    struct stat named {
    }, open{};
    return lstat(path.c_str(), &named) == 0 && fstat(descriptor, &open) == 0 &&
           S_ISREG(named.st_mode) && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

int64_t ReadSome(int descriptor, void* data, size_t length) {
    ssize_t got;
    do {
        got = read(descriptor, data, length);
    } while (got < 0 && errno == EINTR);
    return got;
}

bool WriteAll(int descriptor, const void* data, size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t put = write(descriptor, bytes, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

int64_t SeekTo(int descriptor, int64_t offset, int whence) {
    return lseek(descriptor, static_cast<off_t>(offset), whence);
}

int64_t SizeOf(int descriptor) {
    struct stat st {};
    return fstat(descriptor, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool SyncToDisk(int descriptor) {
    if (fsync(descriptor) == 0) return true;
    // A file system that offers no sync at all keeps nothing back that a sync would write.
    return errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP;
}

void SyncFolder(const std::filesystem::path& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

void CloseDescriptor(int descriptor) {
    if (descriptor >= 0) close(descriptor);
}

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

