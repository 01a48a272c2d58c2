// Creating a file only when no file of that name exists, one small file per platform
// (new_file_posix.cpp, new_file_win32.cpp): the C library's "x" mode of fopen is not known to
// every Windows C runtime, which would quietly replace the existing file instead.
#pragma once

#include <cstdio>
#include <filesystem>

// The new file open for reading and writing in binary ("wb+"); null when it cannot be created,
// with errno EEXIST when the name is taken.
FILE* OpenNewFile(const std::filesystem::path& path);
