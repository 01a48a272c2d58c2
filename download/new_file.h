// Creating a file only when no file of that name exists, and renaming without replacing, one
// small file per platform (new_file_posix.cpp, new_file_win32.cpp): the C library's "x" mode of
// fopen is not known to every Windows C runtime, which would quietly replace the existing file
// instead, and std::filesystem::rename replaces its target everywhere.
#pragma once

#include <cstdio>
#include <filesystem>

// The new file open for reading and writing in binary ("wb+"); null when it cannot be created,
// with errno EEXIST when the name is taken.
FILE* OpenNewFile(const std::filesystem::path& path);

// Renames `from` to `to` only when no file of that name exists. False when it cannot, with errno
// EEXIST when the name is taken.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes the file's bytes durable (fsync / _commit), so a power cut after a later rename never
// leaves the final name over missing bytes. False when the file cannot be opened or synced.
bool SyncToDisk(const std::filesystem::path& path);
