/*
 * Finds the fixture folder, quotes paths for a POSIX shell, runs shell commands with their output
 * merged, and makes media fixtures with ffmpeg once per name. Fixture reuses a file that already
 * exists. Otherwise RunCommand has ffmpeg write a partial file named for this process, which is
 * then renamed into place, and a failing ffmpeg aborts the program.
 */
#include "fixtures.h"

#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace fs = std::filesystem;

namespace testing_support {

fs::path FixtureDir() {
    const char* dir = std::getenv("MIROVAN_FIXTURE_DIR");
    fs::path path = dir && *dir ? fs::path(dir) : fs::temp_directory_path() / "mirovan-fixtures";
    fs::create_directories(path);
    return path;
}

std::string Quote(const fs::path& path) {
    std::string quoted = "'";
    // Each single quote becomes the four characters '\'' (close the quote, an escaped quote,
    // reopen), so a'b gives 'a'\''b'.
    for (char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> chunk;
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        result.output.append(chunk.data(), n);
    int status = pclose(pipe);
    // A command ended by a signal, or a popen that failed, leaves exitCode at -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

fs::path Fixture(const std::string& name, const std::string& ffmpegArgs) {
    fs::path target = FixtureDir() / name;
    if (fs::exists(target)) return target;
    // Write under a private name, then rename: a parallel test sees either nothing or the whole
    // file.
    fs::path partial = target;
    // The partial name keeps the target's extension, because ffmpeg picks the output format from
    // it.
    partial += ".part" + std::to_string(getpid()) + target.extension().string();
    CommandResult made =
        RunCommand("ffmpeg -nostdin -y -v error " + ffmpegArgs + " " + Quote(partial));
    if (made.exitCode != 0) {
        std::cerr << "cannot make fixture " << name << ": " << made.output << "\n";
        std::abort();
    }
    fs::rename(partial, target);
    return target;
}

}  // namespace testing_support
