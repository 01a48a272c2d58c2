// Files in a folder that someone else may write to, one small file per platform
// (new_file_posix.cpp, new_file_win32.cpp): creating a file only when no file of that name
// exists, renaming without replacing, and working on a file through the descriptor it was opened
// with rather than by its name, which another program may meanwhile point elsewhere (a symbolic
// link to a file outside the folder). The C library's "x" mode of fopen is not known to every
// Windows C runtime, which would quietly replace the existing file instead, and
// std::filesystem::rename replaces its target everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

// The new file open for reading and writing in binary ("wb+"); null when it cannot be created,
// with errno EEXIST when the name is taken (also by a symbolic link, which is never followed).
FILE* OpenNewFile(const std::filesystem::path& path);

// The same as a descriptor of the C runtime (POSIX descriptor, Windows CRT descriptor), open for
// reading and writing; -1 when it cannot be created.
int CreateNewDescriptor(const std::filesystem::path& path);

// An existing regular file open for reading: never through a symbolic link, and never waiting
// on a FIFO or a device. -1 otherwise, with errno EINVAL for a name that is no regular file.
int OpenRegularFile(const std::filesystem::path& path);

// A regular file open for reading and appending, created when missing, never through a symbolic
// link; -1 otherwise (errno EINVAL for a name that is no regular file).
int OpenAppendFile(const std::filesystem::path& path);

// A C stream ("wb+" and so on) over a copy of `descriptor`, which stays open; null when it
// cannot be made. The stream shares the file position with the descriptor.
FILE* StreamOver(int descriptor, const char* mode);

// Whether `path` itself (not followed if it is a symbolic link) is the file open as `descriptor`.
bool NameIsFile(const std::filesystem::path& path, int descriptor);

// Reads up to `length` bytes at the descriptor's position: the count, 0 at the end, -1 on error.
int64_t ReadSome(int descriptor, void* data, size_t length);
// Writes all `length` bytes at the descriptor's position; false when they could not be.
bool WriteAll(int descriptor, const void* data, size_t length);
// Moves the position (SEEK_SET, SEEK_CUR, SEEK_END); the new position, or -1.
int64_t SeekTo(int descriptor, int64_t offset, int whence);
// The size of the open file, or -1.
int64_t SizeOf(int descriptor);
// Waits until what was written to the file is on the disk; false when it cannot be.
bool SyncToDisk(int descriptor);
// The same for a folder's entries (a name just created or renamed in it); nothing on a platform
// that keeps them with the file.
void SyncFolder(const std::filesystem::path& folder);
void CloseDescriptor(int descriptor);

// Renames `from` to `to` only when no file of that name exists. False when it cannot, with errno
// EEXIST when the name is taken.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
