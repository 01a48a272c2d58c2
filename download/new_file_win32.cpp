#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "download/new_file.h"

namespace {

// The identity of an open file: its volume and its index there.
bool IdentityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0;
}

// Opens the name itself (a reparse point such as a symbolic link is not followed) without
// access to its contents; INVALID_HANDLE_VALUE when it cannot.
HANDLE OpenName(const std::filesystem::path& path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether the name is a plain file: no folder, no reparse point, no device.
bool IsPlainFile(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!IdentityOf(handle, info)) return false;
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                     FILE_ATTRIBUTE_DEVICE)) == 0 &&
           GetFileType(handle) == FILE_TYPE_DISK;
}

int OpenRegular(const std::filesystem::path& path, int flags) {
    const HANDLE name = OpenName(path);
    if (name != INVALID_HANDLE_VALUE) {
        const bool plain = IsPlainFile(name);
        CloseHandle(name);
        if (!plain) {
            errno = EINVAL;
            return -1;
        }
    }
    const int fd = _wopen(path.c_str(), flags | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd == -1) return -1;
    if (!IsPlainFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)))) {
        _close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace

int CreateNewDescriptor(const std::filesystem::path& path) {
    // CREATE_NEW fails on any existing name, a reparse point included. Shared for deleting, so
    // the file can be renamed or removed while it is open.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd == -1) CloseHandle(handle);
    return fd;
}

FILE* OpenNewFile(const std::filesystem::path& path) {
    const int fd = CreateNewDescriptor(path);
    if (fd == -1) return nullptr;
    FILE* file = _fdopen(fd, "wb+");
    if (!file) _close(fd);
    return file;
}

int OpenRegularFile(const std::filesystem::path& path) {
    return OpenRegular(path, _O_RDONLY);
}

int OpenAppendFile(const std::filesystem::path& path) {
    return OpenRegular(path, _O_WRONLY | _O_APPEND | _O_CREAT);
}

FILE* StreamOver(int descriptor, const char* mode) {
    const int copy = _dup(descriptor);
    if (copy == -1) return nullptr;
    FILE* file = _fdopen(copy, mode);
    if (!file) _close(copy);
    return file;
}

bool NameIsFile(const std::filesystem::path& path, int descriptor) {
    const HANDLE name = OpenName(path);
    BY_HANDLE_FILE_INFORMATION named{}, open{};
    // Wine reports a volume serial of 0 for a handle whose file was renamed since it was opened.
    // The file index alone then tells the file: the name looked at lies in the folder the file
    // was made in, on the same volume.
    const bool same = IsPlainFile(name) && IdentityOf(name, named) &&
                      IdentityOf(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), open) &&
                      (open.dwVolumeSerialNumber == 0 ||
                       named.dwVolumeSerialNumber == open.dwVolumeSerialNumber) &&
                      named.nFileIndexHigh == open.nFileIndexHigh &&
                      named.nFileIndexLow == open.nFileIndexLow;
    if (name != INVALID_HANDLE_VALUE) CloseHandle(name);
    return same;
}

int64_t ReadSome(int descriptor, void* data, size_t length) {
    const unsigned chunk = length > (1u << 30) ? (1u << 30) : static_cast<unsigned>(length);
    return _read(descriptor, data, chunk);
}

bool WriteAll(int descriptor, const void* data, size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const unsigned chunk = length > (1u << 30) ? (1u << 30) : static_cast<unsigned>(length);
        const int put = _write(descriptor, bytes, chunk);
        if (put <= 0) return false;
        bytes += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

int64_t SeekTo(int descriptor, int64_t offset, int whence) {
    return _lseeki64(descriptor, offset, whence);
}

int64_t SizeOf(int descriptor) {
    return _filelengthi64(descriptor);
}

bool SyncToDisk(int descriptor) {
    return _commit(descriptor) == 0;
}

void SyncFolder(const std::filesystem::path&) {}  // NTFS journals its folder entries itself

void CloseDescriptor(int descriptor) {
    if (descriptor >= 0) _close(descriptor);
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
    const DWORD error = GetLastError();
    errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return false;
}
