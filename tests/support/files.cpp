/*
 * Reads whole files into bytes and gives each test a folder of its own. The folder name takes two
 * random numbers and is retried until creating it reports a new folder, and the destructor removes
 * it only when the running test has not failed.
 */
#include "files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace testing_support {

std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

fs::path MakeFreshDir(const std::string& prefix) {
    // create_directory tells whether the folder is new, so parallel test processes never share one.
    std::random_device random;
    for (;;) {
        fs::path dir = fs::temp_directory_path() /
                       (prefix + "-" + std::to_string(random()) + "-" + std::to_string(random()));
        if (fs::create_directory(dir)) return dir;
    }
}

}  // namespace

TempDir::TempDir(const std::string& prefix) : path_(MakeFreshDir(prefix)) {}

TempDir::~TempDir() {
    if (testing::Test::HasFailure()) return;
    // The error_code overload reports a failed removal instead of throwing from a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

}  // namespace testing_support
