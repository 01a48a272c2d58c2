#include "download/new_file.h"

FILE* OpenNewFile(const std::filesystem::path& path) {
    return std::fopen(path.c_str(), "wb+x");
}
