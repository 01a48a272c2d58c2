// The command line of mirovan-cli: one command (list, download, snapshot, export, verify) and
// its options.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "link/session.h"

struct CliOptions {
    std::string command;
    bool help = false;
    bool version = false;  // --version: the program's version, nothing else
    std::string device;
    DevicePorts ports;
    CalendarTime from{};  // default: today 00:00:00
    CalendarTime to{};    // default: today 23:59:59
    bool json = false;
    bool verbose = false;            // download: the MP4 writer's own messages on standard error
    std::vector<std::string> names;  // recordings named on the command line
    std::filesystem::path out;
    std::string format = "mp4";
    bool skipExisting = false;  // download: pass over recordings whose complete file is there
    bool timestamps = true;
    bool fromGiven = false,
         toGiven = false;  // export: the timed-text track with the wall-clock time
    std::optional<int32_t> atSeconds;
};

// Parses the arguments after the program name. On failure returns nothing with `error` set to a
// sentence that says what is wrong.
std::optional<CliOptions> ParseCliOptions(const std::vector<std::string>& args, std::string& error);

// The help text of a command ("" or an unknown command: the overview).
std::string CliUsage(const std::string& command);

// "YYYY-MM-DD HH:MM:SS" as local calendar fields; nothing for any other text.
std::optional<CalendarTime> ParseLocalTime(const std::string& text);
