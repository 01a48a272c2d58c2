#include "files.h"

#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace testing_support {

std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path MakeTempDir(const std::string& prefix) {
    // create_directory tells whether the folder is new, so parallel test processes never share one.
    std::random_device random;
    for (;;) {
        fs::path dir = fs::temp_directory_path() /
                       (prefix + "-" + std::to_string(random()) + "-" + std::to_string(random()));
        if (fs::create_directory(dir)) return dir;
    }
}

}  // namespace testing_support
