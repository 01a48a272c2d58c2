// Recordings for the simulator tests and an in-process simulator running on them.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "devicesim/device.h"
#include "fixtures.h"
#include "sim_client.h"

// The test recordings, all on 6 May 2030 (local time):
//   10:00:00, 6 s: H.264 320x240 at 25 frames/s, a key frame every 2 s, AAC mono 48 kHz (mp4)
//   11:00:00, 3 s: H.265 320x240 at 25 frames/s, a key frame every second, G.711 A-law (mkv)
//   12:00:00:      a 320x240 JPEG picture
inline const char* kH264Name = "2030-05-06 10:00:00 - 2030-05-06 10:00:06 H264";
inline const char* kH265Name = "2030-05-06 11:00:00 - 2030-05-06 11:00:03 H265";
inline const char* kJpegName = "2030-05-06 12:00:00 - 2030-05-06 12:00:00 JPEG";

inline std::filesystem::path H264Fixture() {
    return testing_support::Fixture(
        "sim_h264_aac.mp4",
        "-f lavfi -i testsrc2=s=320x240:r=25:d=6 -f lavfi -i sine=f=440:r=48000:d=6 "
        "-c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -bf 0 "
        "-pix_fmt yuv420p -c:a aac -ac 1 -shortest");
}
inline std::filesystem::path H265Fixture() {
    return testing_support::Fixture(
        "sim_h265_alaw.mkv",
        "-f lavfi -i testsrc2=s=320x240:r=25:d=3 -f lavfi -i sine=f=440:r=8000:d=3 "
        "-c:v libx265 -preset ultrafast -x265-params keyint=25:min-keyint=25:bframes=0:"
        "log-level=error -pix_fmt yuv420p -c:a pcm_alaw -ac 1 -shortest");
}
inline std::filesystem::path JpegFixture() {
    return testing_support::Fixture("sim_still.jpg", "-f lavfi -i testsrc2=s=320x240 -frames:v 1");
}

// A folder `name` in the fixture folder holding copies of `files` (source, name in the folder).
// Made once under a private name and renamed, so parallel tests share it safely.
inline std::filesystem::path SharedRecordingsFolder(
    const char* name, std::initializer_list<std::pair<std::filesystem::path, const char*>> files) {
    namespace fs = std::filesystem;
    fs::path target = testing_support::FixtureDir() / name;
    if (fs::exists(target)) return target;
    fs::path partial = target;
    partial += ".part" + std::to_string(getpid());
    fs::create_directories(partial);
    for (const auto& [source, copyName] : files) fs::copy_file(source, partial / copyName);
    std::error_code taken;
    fs::rename(partial, target, taken);
    if (taken) fs::remove_all(partial);  // another test process was first
    return target;
}

// The three recordings under names that carry their start times.
inline std::filesystem::path TestRecordings() {
    static const std::filesystem::path dir = SharedRecordingsFolder(
        "sim-recordings", {{H264Fixture(), "2030-05-06 10-00-00 clip.mp4"},
                           {H265Fixture(), "2030-05-06 11-00-00 clip.mkv"},
                           {JpegFixture(), "2030-05-06 12-00-00 still.jpg"}});
    return dir;
}

// The simulator on the standard ports (each test runs in its own network namespace).
inline std::unique_ptr<DeviceSim> StartSim(const SimOptions& options, MessageLog& log,
                                           const std::filesystem::path& dir = TestRecordings()) {
    std::string error;
    std::vector<std::string> warnings;
    auto catalogue = Catalogue::Scan(dir, error, warnings);
    EXPECT_TRUE(catalogue) << error;
    EXPECT_TRUE(warnings.empty());
    if (!catalogue) return nullptr;
    auto sim = std::make_unique<DeviceSim>(std::move(*catalogue), options, log);
    EXPECT_TRUE(sim->Start(error)) << error;
    return sim;
}

inline SimOptions DefaultOptions() {
    SimOptions options;
    options.recordings = TestRecordings();
    return options;
}

// Options as the command line gives them.
inline SimOptions OptionsFrom(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--recordings", TestRecordings().string()};
    all.insert(all.end(), args.begin(), args.end());
    std::string error;
    auto options = ParseOptions(all, error);
    EXPECT_TRUE(options) << error;
    return options ? *options : SimOptions{};
}

// A simulator with the default options and a client connected to it with all three connections.
class ConnectedSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = StartSim(DefaultOptions(), log_);
        ASSERT_TRUE(client_.Connect());
    }

    MessageLog log_;
    std::unique_ptr<DeviceSim> sim_;
    SimClient client_;
};
