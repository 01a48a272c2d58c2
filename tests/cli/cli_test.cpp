// mirovan-cli run as a program against the simulated device: what it prints, the pictures it
// saves, and its exit status for failures and bad usage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "playback_fixture.h"

namespace {

using testing_support::Quote;
using testing_support::RunCommand;

std::string Cli(const std::string& args) {
    const char* bin = std::getenv("MIROVAN_BIN_DIR");
    return Quote(std::filesystem::path(bin ? bin : ".") / "mirovan-cli") + " " + args;
}

const std::string kQuadRange = "--from '2030-05-07 00:00:00' --to '2030-05-07 23:59:59'";

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimOptions options;
        options.recordings = QuadrantRecordings();
        sim = StartSim(options, log, QuadrantRecordings());
    }
    MessageLog log;
    std::unique_ptr<DeviceSim> sim;
};

TEST_F(CliTest, ListPrintsTheRangeAsLinesOrJson) {
    auto text = RunCommand(Cli("list --device 127.0.0.1 " + kQuadRange + " 2>/dev/null"));
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.output, std::string(kQuadH264Name) + "\n" + kQuadH265Name + "\n");

    auto json = RunCommand(Cli("list --device 127.0.0.1 --json " + kQuadRange + " 2>/dev/null"));
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_NE(json.output.find(std::string("{\"name\": \"") + kQuadH265Name +
                               "\", \"start\": \"2030-05-07 11:00:00\", \"end\": "
                               "\"2030-05-07 11:00:04\", \"duration\": 4}"),
              std::string::npos)
        << json.output;
    auto empty =
        RunCommand(Cli("list --device 127.0.0.1 --json --from '2031-01-01 00:00:00' "
                       "--to '2031-01-01 23:59:59'"));
    EXPECT_EQ(empty.output, "[]\n");
}

// The saved PNG holds the known picture; --at takes it after a seek.
TEST_F(CliTest, SnapshotSavesTheKnownPicture) {
    testing_support::TempDir dir{"cli-snapshot"};
    for (const char* args : {"", " --at 2"}) {
        SCOPED_TRACE(args);
        const auto png = dir / "snap.png";
        std::filesystem::remove(png);
        auto run = RunCommand(Cli("snapshot --device 127.0.0.1 '" + std::string(kQuadH265Name) +
                                  "' --out " + Quote(png) + args));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto raw = dir / "snap.rgb";
        auto decode = RunCommand("ffmpeg -v error -y -i " + Quote(png) +
                                 " -f rawvideo -pix_fmt rgb24 " + Quote(raw));
        ASSERT_EQ(decode.exitCode, 0) << decode.output;
        const auto pixels = testing_support::ReadFileBytes(raw);
        ASSERT_EQ(pixels.size(), 320u * 240 * 3);
        EXPECT_TRUE(ShowsQuadrants(320, 240, [&](int x, int y) {
            const uint8_t* p = &pixels[(static_cast<size_t>(y) * 320 + x) * 3];
            return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        }));
    }
    // A recording the device does not have.
    auto missing =
        RunCommand(Cli("snapshot --device 127.0.0.1 '2030-05-07 12:00:00 - "
                       "2030-05-07 12:00:04 NONE' --out " +
                       Quote(dir / "x.png")));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("no recording named"), std::string::npos) << missing.output;
}

std::string FrameCount(const std::filesystem::path& mp4) {
    return RunCommand(
               "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
               "stream=nb_read_frames -of csv=p=0 " +
               Quote(mp4))
        .output;
}

// Several recordings as MP4 and raw, named as the dialog names them: the MP4s play whole, the
// raw file holds exactly the payloads the device sent from the first video frame on, the
// picture is the device's JPEG byte for byte.
TEST_F(CliTest, DownloadFetchesEachRecordingIntact) {
    MessageLog simLog;
    sim.reset();
    auto standard = StartSim(DefaultOptions(), simLog);
    testing_support::TempDir dir{"cli-download"};
    auto mp4 =
        RunCommand(Cli("download --device 127.0.0.1 --from '2030-05-06 00:00:00' --to "
                       "'2030-05-06 23:59:59' --out " +
                       Quote(dir / "mp4") + " 2>&1"));
    ASSERT_EQ(mp4.exitCode, 0) << mp4.output;
    const auto h264 = dir / "mp4" / "2030-05-06 10_00_00 - 2030-05-06 10_00_06 H264.mp4";
    const auto h265 = dir / "mp4" / "2030-05-06 11_00_00 - 2030-05-06 11_00_03 H265.mp4";
    EXPECT_EQ(FrameCount(h264), "150\n");
    EXPECT_EQ(FrameCount(h265), "75\n");
    EXPECT_EQ(RunCommand("ffmpeg -v error -i " + Quote(h264) + " -f null -").output, "");
    EXPECT_EQ(testing_support::ReadFileBytes(dir / "mp4" /
                                             "2030-05-06 12_00_00 - 2030-05-06 12_00_00 JPEG.jpg"),
              testing_support::ReadFileBytes(JpegFixture()));

    auto raw = RunCommand(Cli("download --device 127.0.0.1 --format raw --out " +
                              Quote(dir / "raw") + " '" + kH265Name + "'"));
    ASSERT_EQ(raw.exitCode, 0) << raw.output;
    std::vector<uint8_t> expected;
    bool videoSeen = false;
    for (const auto& body : RecordingFrames(kH265Name)) {
        const MediaFrameInfo info = ReadMediaFrameInfo(body.data());
        videoSeen |= info.frameKind != FRAME_AUDIO;
        if (videoSeen)
            expected.insert(expected.end(), body.begin() + kMediaFrameHeaderSize, body.end());
    }
    EXPECT_EQ(testing_support::ReadFileBytes(dir / "raw" /
                                             "2030-05-06 11_00_00 - 2030-05-06 11_00_03 H265.raw"),
              expected);
}

// The nightly job run twice into one folder: with --skip-existing the second run fetches nothing
// and makes no second copies, and exits 0.
TEST_F(CliTest, DownloadWithSkipExistingFetchesOnlyWhatIsMissing) {
    testing_support::TempDir dir{"cli-skip"};
    const std::string args = "download --device 127.0.0.1 " + kQuadRange + " --out " + Quote(dir) +
                             " --skip-existing 2>&1";
    auto first = RunCommand(Cli(args));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();
    EXPECT_EQ(before.size(), 3u);  // two recordings and the manifest
    auto second = RunCommand(Cli(args));
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(listing(), before);
    EXPECT_NE(second.output.find("Skipped: already downloaded"), std::string::npos)
        << second.output;
    EXPECT_NE(RunCommand(Cli("download --help")).output.find("--skip-existing"), std::string::npos);
}

// The download connection drops in the second file: the first stays whole, the second is
// reported, and the exit status says something failed.
TEST_F(CliTest, DownloadReportsADroppedConnectionAndKeepsFinishedFiles) {
    MessageLog simLog;
    sim.reset();
    const size_t firstFileMessages = [] {
        MessageLog probeLog;
        auto probe = StartSim(DefaultOptions(), probeLog);
        return RecordingFrames(kH264Name).size() + 1;  // frames and the end marker
    }();
    SimOptions options = DefaultOptions();
    options.faults.closeAfter[static_cast<int>(Channel::Download)] =
        static_cast<int>(firstFileMessages + 10);
    auto faulty = StartSim(options, simLog);
    testing_support::TempDir dir{"cli-dropped"};
    auto run = RunCommand(Cli("download --device 127.0.0.1 --out " + Quote(dir) + " '" + kH264Name +
                              "' '" + kH265Name + "'"));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(std::string(kH265Name) + ": Failed: download connection lost"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(FrameCount(dir / "2030-05-06 10_00_00 - 2030-05-06 10_00_06 H264.mp4"), "150\n");
}

TEST_F(CliTest, ExitStatusAndMessagesForFailuresAndBadUsage) {
    struct Case {
        std::string args;
        int exitCode;
        const char* says;
    } cases[] = {
        {"", 2, "no command given"},
        {"play --device 127.0.0.1", 2, "unknown command"},
        {"list", 2, "--device ADDR is required"},
        {"list --device 127.0.0.1 --from yesterday", 2, "YYYY-MM-DD HH:MM:SS"},
        {"list --device 127.0.0.1 --ports 1101,1102", 2, "--ports wants"},
        {"list --device 127.0.0.1 --bogus", 2, "unknown option --bogus"},
        {"snapshot --device 127.0.0.1 --out x.png", 2, "exactly one recording name"},
        {"download --device 127.0.0.1", 2, "--out is required"},
        {"download --device 127.0.0.1 --out d --format mkv", 2, "--format is mp4 or raw"},
        {"list --device 127.0.0.1 --ports 1201,1102,1103", 1, "no answer from 127.0.0.1 port 1201"},
        {"list --device 0.0.0.0", 1, "Please provide the correct IP address"},
        {"list --help", 0, "usage: mirovan-cli list"},
        {"--help", 0, "usage: mirovan-cli COMMAND"},
    };
    for (const Case& c : cases) {
        auto run = RunCommand(Cli(c.args));
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
    }
}

}  // namespace
