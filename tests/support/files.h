// Files and folders for tests: plain C++, also in the Windows build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);

// A fresh empty folder for one test's files, under the system's temporary folder. It is removed
// when the object goes, unless the test failed: then it stays for a look at what was written.
class TempDir {
public:
    explicit TempDir(const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    operator const std::filesystem::path&() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }
    std::string string() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

}  // namespace testing_support
