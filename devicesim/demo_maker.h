// --make-demo: writes a small set of recordings with libavcodec's encoders, so the demo and the
// tests need no other tool. Every video shows moving content and its own time of day and frame
// number; the file names begin with a time of day, which the simulator lists under today's date.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

struct DemoSettings {
    // Tests make a shorter, smaller set: every length times durationScale (at least one
    // second) and every picture size divided by sizeDivisor.
    double durationScale = 1.0;
    int sizeDivisor = 1;
};

// Creates `dir` if needed and writes the demo files into it (replacing files of the same names).
// `progress` receives one line per file.
bool MakeDemo(const std::filesystem::path& dir, std::string& error,
              const DemoSettings& settings = {},
              const std::function<void(const std::string&)>& progress = {});
