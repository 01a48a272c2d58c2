// Media fixtures made at test time with the ffmpeg command-line tool into the build tree, and a
// few helpers for running the tools we check our output with (ffmpeg, ffprobe).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"  // ReadFileBytes, MakeTempDir

namespace testing_support {

// Folder for generated fixtures (MIROVAN_FIXTURE_DIR, else a folder under the temp directory).
std::filesystem::path FixtureDir();

// Returns FixtureDir()/name, creating it first with `ffmpeg -y -v error <ffmpegArgs> <file>`
// when it does not exist yet. Safe when several test processes ask for the same fixture at once.
// Aborts the test program with a message when ffmpeg fails.
std::filesystem::path Fixture(const std::string& name, const std::string& ffmpegArgs);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};
// Runs a shell command and collects its output.
CommandResult RunCommand(const std::string& command);

// Quotes a path for the shell.
std::string Quote(const std::filesystem::path& path);

}  // namespace testing_support
