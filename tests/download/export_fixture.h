// Recordings for the range export's tests: on 7 May 2030, two 6 s recordings (320x240, a key frame
// every 2 s, AAC) with a 4 s gap between them, then after another gap a 3 s one at 160x120.
#pragma once

#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "download_session.h"
#include "link/calendar.h"

namespace export_fixture {

namespace fs = std::filesystem;

inline fs::path SmallH264Fixture() {
    return testing_support::Fixture(
        "sim_h264_aac_160.mp4",
        "-f lavfi -i testsrc2=s=160x120:r=25:d=3 -f lavfi -i sine=f=660:r=48000:d=3 "
        "-c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -bf 0 "
        "-pix_fmt yuv420p -c:a aac -ac 1 -shortest");
}

struct Source {
    const char* file;
    int startSecond;  // after 10:00:00
};
inline const Source kSources[] = {{"2030-05-07 10-00-00 a.mp4", 0},
                                  {"2030-05-07 10-00-10 b.mp4", 10},
                                  {"2030-05-07 10-00-20 c.mp4", 20}};

inline fs::path ExportRecordings() {
    static const fs::path dir = [] {
        fs::path target = testing_support::FixtureDir() / "export-recordings";
        if (fs::exists(target)) return target;
        fs::path partial = target;
        partial += ".part" + std::to_string(getpid());
        fs::create_directories(partial);
        fs::copy_file(H264Fixture(), partial / kSources[0].file);
        fs::copy_file(H264Fixture(), partial / kSources[1].file);
        fs::copy_file(SmallH264Fixture(), partial / kSources[2].file);
        std::error_code taken;
        fs::rename(partial, target, taken);
        if (taken) fs::remove_all(partial);  // another test process was first
        return target;
    }();
    return dir;
}

// 320x240 H.264 recordings like H264Fixture, each odd in one way: `seconds` of pictures at `fps`,
// AAC at `rate` for `audioSeconds` (none when 0), B-frames when asked.
inline fs::path OddH264Fixture(const std::string& name, const char* seconds, int rate,
                               const char* audioSeconds, bool bFrames = false, int fps = 25) {
    const std::string audio =
        std::string(audioSeconds) == "0"
            ? std::string()
            : "-f lavfi -i sine=f=440:r=" + std::to_string(rate) + ":d=" + audioSeconds + " ";
    return testing_support::Fixture(
        name, "-f lavfi -i testsrc2=s=320x240:r=" + std::to_string(fps) +
                  ":d=" + std::string(seconds) + " " + audio +
                  "-c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -bf " +
                  (bFrames ? "2" : "0") + " -pix_fmt yuv420p " +
                  (audio.empty() ? "-an" : "-c:a aac -ac 1"));
}
// 6.5 s: listed as ending a second after a recording that starts 6 s in.
inline fs::path LongerH264Fixture() {
    return OddH264Fixture("sim_h264_aac_6500ms.mp4", "6.5", 48000, "6.5");
}
// Its AAC runs 100 ms past its pictures.
inline fs::path AudioPastVideoFixture() {
    return OddH264Fixture("sim_h264_aac_past_video.mp4", "6", 48000, "6.1");
}
inline fs::path BFramesFixture() {
    return OddH264Fixture("sim_h264_bframes.mp4", "6", 48000, "6", true);
}
inline fs::path ShortH264Fixture() {
    return OddH264Fixture("sim_h264_aac_2s.mp4", "2", 48000, "2");
}
inline fs::path SilentH264Fixture() {
    return OddH264Fixture("sim_h264_silent.mp4", "6", 48000, "0");
}
// Five pictures a second.
inline fs::path SlowH264Fixture() {
    return OddH264Fixture("sim_h264_aac_5fps.mp4", "6", 48000, "6", false, 5);
}
inline fs::path Aac16kFixture() {
    return OddH264Fixture("sim_h264_aac16k.mp4", "6", 16000, "6");
}

inline std::time_t At10(int second) {
    return *LocalCalendarSeconds(At(2030, 5, 7, 10, 0, second));
}

// The names the simulator lists for 7 May 2030, asked on the command channel in a turn of its own.
inline std::vector<std::string> QueryExportDay(SimClient& client, CommandChannel& channel) {
    std::optional<CommandChannel::Turn> turn = channel.Take({});
    return client.Query(At(2030, 5, 7, 0, 0, 0), At(2030, 5, 7, 23, 59, 59));
}

}  // namespace export_fixture
