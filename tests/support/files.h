// Files and folders for tests: plain C++, also in the Windows build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);

// A fresh empty folder for one test's output files.
std::filesystem::path MakeTempDir(const std::string& prefix);

}  // namespace testing_support
