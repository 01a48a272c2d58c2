#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "download/new_file.h"

FILE* OpenNewFile(const std::filesystem::path& path) {
    const int fd =
        _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd == -1) return nullptr;
    FILE* file = _fdopen(fd, "wb+");
    if (!file) _close(fd);
    return file;
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
    const DWORD error = GetLastError();
    errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return false;
}

bool SyncToDisk(const std::filesystem::path& path) {
    // _commit needs a descriptor open for writing; nothing is written through it.
    const int fd = _wopen(path.c_str(), _O_RDWR | _O_BINARY);
    if (fd == -1) return false;
    const bool synced = _commit(fd) == 0;
    return _close(fd) == 0 && synced;
}
