// mirovan-cli run as a program against the simulated device: what it prints, the pictures it
// saves, and its exit status for failures and bad usage.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "download/download_manifest.h"
#include "download/download_rules.h"
#include "download/name_json.h"
#include "download/sha256.h"
#include "playback_fixture.h"
#include "scripted_device.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PacedFile;
using testing_support::Quote;
using testing_support::RunCommand;
using testing_support::ScriptedDevice;
using testing_support::ScriptedReply;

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
    const Json listed = Json::parse(json.output);
    ASSERT_EQ(listed.size(), 2u) << json.output;
    EXPECT_EQ(listed[1], Json({{"name", kQuadH265Name},
                               {"start", "2030-05-07 11:00:00"},
                               {"end", "2030-05-07 11:00:04"},
                               {"duration", 4}}));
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
        {"download --device 127.0.0.1 --out d --name-hex 6g", 2, "--name-hex wants"},
        {"list --device 127.0.0.1 --ports 1201,1102,1103", 1, "no answer from 127.0.0.1 port 1201"},
        {"list --device 0.0.0.0", 1, "Please provide the correct IP address"},
        {"list --help", 0, "usage: mirovan-cli list"},
        {"export --help", 0, "G.711 sound is not exported"},
        {"export --help", 0, "  --json "},
        {"export --help", 0, "  --no-timestamps "},
        // A range or a time that cannot be is bad usage, found before any connection is tried
        // (no device answers on these ports).
        {"export --device 127.0.0.1 --ports 1201,1202,1203 --from '2030-05-07 10:00:03' "
         "--to '2030-05-07 10:00:01' --out x.mp4",
         2, "--from must come before --to"},
        {"export --device 127.0.0.1 --ports 1201,1202,1203 --from '2030-05-07 10:00:03' "
         "--to '2030-05-07 10:00:03' --out x.mp4",
         2, "--from must come before --to"},
        {"list --device 127.0.0.1 --ports 1201,1202,1203 --from '2030-05-07 10:00:03' "
         "--to '2030-05-07 10:00:01'",
         2, "--from must not come after --to"},
        {"list --device 127.0.0.1 --ports 1201,1202,1203 --from '2026-11-31 00:00:00'", 2,
         "a local time that exists"},
        {"download --device 127.0.0.1 --ports 1201,1202,1203 --out d --to '2026-11-30 08:00:60'", 2,
         "a local time that exists"},
        {"--help", 0, "usage: mirovan-cli COMMAND"},
    };
    for (const Case& c : cases) {
        auto run = RunCommand(Cli(c.args));
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
    }
}

// The version the build was made as, alone on standard output.
TEST_F(CliTest, VersionPrintsTheProgramsVersion) {
    const auto run = RunCommand(Cli("--version 2>/dev/null"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, std::string("mirovan-cli ") + MIROVAN_VERSION + "\n");
}

// ---- Output, signals and names ----

// A file of a scripted device: the size its download request is answered with (nothing: never
// answered) and its frames.
struct CliFile {
    std::optional<int32_t> replySizeKiB;
    PacedFile file;
};

// A scripted device that lists `names` (bytes the simulator never makes), answers download
// request i with files[i]'s size and sends its frames at its pace, so that a test can act in the
// middle of a file; requests beyond the files get an empty file of 0 KiB.
ScriptedDevice CliDevice(const std::vector<std::string>& names, std::vector<CliFile> files) {
    testing_support::DeviceScript script;
    for (const CliFile& f : files)
        script.replies[MSG_DOWNLOAD_REQUEST].push_back(
            f.replySizeKiB ? testing_support::SizeReply(*f.replySizeKiB) : ScriptedReply{});
    script.standing[MSG_RECORD_QUERY] = testing_support::ListReply(names);
    script.standing[MSG_DOWNLOAD_REQUEST] = testing_support::SizeReply(0);
    script.file = [files = std::move(files)](ScriptedDevice& device, int request,
                                             SocketHandle conn) {
        const size_t i = static_cast<size_t>(request);
        device.SendPaced(conn, i < files.size() ? files[i].file : PacedFile{});
    };
    return ScriptedDevice(std::move(script));
}

// The command line of mirovan-cli against a scripted device.
std::string CliAt(const ScriptedDevice& device, const std::string& args) {
    const DevicePorts ports = device.Ports();
    return Cli(args + " --device 127.0.0.1 --ports " + std::to_string(ports.command) + "," +
               std::to_string(ports.stream) + "," + std::to_string(ports.download));
}

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A command started in the background with its output in a file; its process is mirovan-cli
// itself (the shell is replaced), so a signal sent to it reaches the program.
struct Background {
    pid_t pid = -1;
    Background(const std::string& command, const std::filesystem::path& output) {
        const std::string line = "exec " + command + " >" + Quote(output) + " 2>&1";
        pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // The wait status, or nothing when it has not ended within `limit` (it is then killed).
    std::optional<int> Wait(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status;
    }
};

// The command's own output (a list, a help text) that cannot all be written is a failure, with
// the reason on standard error; a closed pipe is such a failure, not a death by SIGPIPE.
TEST_F(CliTest, OutputThatCannotBeWrittenIsExitStatusOne) {
    const std::string list = Cli("list --device 127.0.0.1 " + kQuadRange);
    // RunCommand sends standard error after standard output: the parentheses keep it apart.
    const std::string commands[] = {
        "( " + list + " >/dev/full )",
        "( " + Cli("list --json --device 127.0.0.1 " + kQuadRange) + " >/dev/full )",
        "( " + Cli("--help") + " >/dev/full )",
        "( " + Cli("download --help") + " >/dev/full )",
        // The reader has gone before the list is written; the status is echoed past the pipe.
        "{ { sleep 0.5; " + list + " 2>&3; echo \"exit $?\" >&3; } | true; } 3>&1",
    };
    for (const std::string& command : commands) {
        auto run = RunCommand(command);
        const bool piped = command.find("| true") != std::string::npos;
        if (piped)
            EXPECT_NE(run.output.find("exit 1\n"), std::string::npos) << command << run.output;
        else
            EXPECT_EQ(run.exitCode, 1) << command << "\n" << run.output;
        EXPECT_NE(run.output.find("mirovan-cli: the output could not be written"),
                  std::string::npos)
            << command << "\n"
            << run.output;
    }
}

// The MP4 writer's messages (a G.711 recording makes one) never reach standard output, which
// carries only the command's own output: none for a download.
TEST_F(CliTest, StandardOutputOfADownloadStaysEmpty) {
    MessageLog simLog;
    sim.reset();
    auto standard = StartSim(DefaultOptions(), simLog);
    testing_support::TempDir dir{"cli-stdout"};
    for (const char* verbose : {"", " --verbose"}) {
        auto run = RunCommand("( " +
                              Cli("download --device 127.0.0.1 --out " + Quote(dir) + " '" +
                                  kH265Name + "'" + verbose) +
                              " 2>/dev/null )");
        EXPECT_EQ(run.exitCode, 0) << verbose;
        EXPECT_EQ(run.output, "") << verbose;
    }
    auto verbose = RunCommand(
        Cli("download --verbose --device 127.0.0.1 --out " + Quote(dir) + " '" + kH265Name + "'"));
    EXPECT_NE(verbose.output.find("mirovan-cli: MP4 writer: tast["), std::string::npos)
        << verbose.output;
}

// H.264 frames of the known picture, for a scripted device to send at its own pace.
std::vector<std::vector<uint8_t>> QuadFrames() {
    static const auto frames = RecordingFrames(kQuadH264Name);
    return frames;
}

// The size a device announces for these frame bodies: their bytes in KiB, rounded up.
int32_t SizeKiB(const std::vector<std::vector<uint8_t>>& frames) {
    size_t bytes = 0;
    for (const auto& frame : frames) bytes += frame.size();
    return static_cast<int32_t>((bytes + 1023) / 1024);
}

// SIGINT and SIGTERM stop a download as the dialog's Stop does: the device is told to stop, the
// file so far is a playable MP4, and the status says which signal; a device that never ends the
// stopped file holds the program only a moment, never the 20 s idle limit. A second signal ends
// the program at once.
TEST_F(CliTest, AStopSignalStopsTheDownloadAsStopDoes) {
    struct Case {
        std::vector<int> signals;
        bool deviceEndsStoppedFile;
        int exitCode;
        const char* says;
    } cases[] = {
        {{SIGINT}, true, 130, "mirovan-cli: stopped by SIGINT"},
        {{SIGTERM}, true, 143, "mirovan-cli: stopped by SIGTERM"},
        {{SIGINT}, false, 130, "mirovan-cli: stopped by SIGINT"},
        {{SIGINT, SIGINT}, false, 130, ""},
    };
    const auto frames = QuadFrames();
    ASSERT_EQ(frames.size(), 100u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode);
        ScriptedDevice device =
            CliDevice({}, {{SizeKiB(frames), {frames, 30, c.deviceEndsStoppedFile}}});
        testing_support::TempDir dir{"cli-signal"};
        Background cli(
            CliAt(device, "download --out " + Quote(dir / "out") + " '" + kQuadH264Name + "'"),
            dir / "output.txt");
        ASSERT_TRUE(WaitFor([&] { return device.FramesSent() >= 20; }, std::chrono::seconds(20)));
        for (int signal : c.signals) {
            kill(cli.pid, signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Well within the 20 s a device that never ends the stopped file would hold a clean stop.
        const auto status = cli.Wait(std::chrono::seconds(10));
        const std::string output = ReadText(dir / "output.txt");
        ASSERT_TRUE(status.has_value()) << output;
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n"
                                        << output;
        EXPECT_EQ(WEXITSTATUS(*status), c.exitCode) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        if (c.signals.size() > 1) continue;
        EXPECT_TRUE(device.StopReceived());
        EXPECT_NE(output.find("  Stop download\n"), std::string::npos) << output;
        const auto mp4 = dir / "out" / (SafeFileName(kQuadH264Name) + ".mp4");
        EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + Quote(mp4) + " -f null -").output,
                  "");
        const int saved = std::atoi(FrameCount(mp4).c_str());
        EXPECT_GE(saved, 20);
        EXPECT_LT(saved, 100);
    }
}

// Progress on standard error into a pipe whose reader has gone (`2>&1 | head -1`): the download
// goes on to the end, since the files are what the user keeps, and the status tells its outcome.
TEST_F(CliTest, AClosedOutputPipeIsNoDeath) {
    ScriptedDevice device = CliDevice({}, {{SizeKiB(QuadFrames()), {QuadFrames(), 10}}});
    testing_support::TempDir dir{"cli-pipe"};
    auto run = RunCommand(
        "( " + CliAt(device, "download --out " + Quote(dir / "out") + " '" + kQuadH264Name + "'") +
        "; echo $? >" + Quote(dir / "status") + " ) 2>&1 | head -1");
    EXPECT_EQ(ReadText(dir / "status"), "0\n") << run.output;
    EXPECT_EQ(FrameCount(dir / "out" / (SafeFileName(kQuadH264Name) + ".mp4")), "100\n");
}

// The value of member `key` in each object of a `list --json` array, in order ("" when absent).
std::vector<std::string> JsonMembers(const std::string& json, const std::string& key) {
    std::vector<std::string> values;
    for (const Json& object : Json::parse(json)) values.push_back(object.value(key, ""));
    return values;
}

// Names in any bytes a device may send: text output shows each on one line with its control
// characters escaped; JSON gives each back exactly, so `download` asks for the very same bytes.
TEST_F(CliTest, NamesComeOutReadableAndGoBackExactly) {
    const std::vector<std::string> names = {"café 日本", "a\nb\x1b[31mc\x7f", "x\xff\xfey\\z"};
    ScriptedDevice device = CliDevice(names, {});
    auto text = RunCommand("( " + CliAt(device, "list") + " 2>/dev/null )");
    EXPECT_EQ(text.output, "café 日本\na\\x0ab\\x1b[31mc\\x7f\nx\\xff\\xfey\\\\z\n");

    auto json = RunCommand("( " + CliAt(device, "list --json") + " 2>/dev/null )");
    ASSERT_EQ(json.exitCode, 0) << json.output;
    const auto listed = JsonMembers(json.output, "name");
    const auto hex = JsonMembers(json.output, "name_hex");
    ASSERT_EQ(listed.size(), names.size()) << json.output;
    EXPECT_EQ(listed[0], names[0]);
    EXPECT_EQ(listed[1], names[1]);
    EXPECT_EQ(listed[2], "x\ufffd\ufffdy\\z");  // shown, and exact in name_hex
    EXPECT_EQ(hex, (std::vector<std::string>{"", "", "78fffe795c7a"}));
    std::string args;
    for (size_t i = 0; i < names.size(); ++i)
        args += hex[i].empty() ? " " + Quote(listed[i]) : " --name-hex " + hex[i];
    testing_support::TempDir dir{"cli-names"};
    RunCommand(CliAt(device, "download --format raw --out " + Quote(dir) + args));
    EXPECT_EQ(device.Requested(), names);
}

// A raw frame body of 256 bytes: with four of them a file of 1 KiB is whole.
std::vector<uint8_t> QuarterKiBFrame(uint32_t index) {
    MediaFrameInfo info;
    info.frameKind = FRAME_VIDEO_KEY;
    info.codec = CODEC_H264;
    info.timestamp = index * 40;
    std::vector<uint8_t> body(256, 0x42);
    WriteMediaFrameHeader(body.data(), info, body.size() - kMediaFrameHeaderSize);
    return body;
}

// Each file's progress stands under its own heading, as percentages of its own size; a file
// whose size never comes has its heading all the same, and no percentages made up from another
// file's size.
TEST_F(CliTest, ProgressStandsUnderItsOwnFile) {
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < 4; ++i) frames.push_back(QuarterKiBFrame(i));
    ScriptedDevice device = CliDevice({}, {{1, {frames, 100}}, {std::nullopt, {frames, 100}}});
    testing_support::TempDir dir{"cli-headings"};
    auto run = RunCommand(
        CliAt(device, "download --format raw --out " + Quote(dir) + " 'first' 'second'"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "first (" + FileSizeText(1) +
                              ")\n  25%\n  50%\n  75%\n  100%\n  Download completed\n"
                              "second\n  Download completed\n");
}

}  // namespace

namespace {

// ---- Export and verify ----

TEST_F(CliTest, ExportSavesTheRangeAndVerifyChecksIt) {
    testing_support::TempDir folder{"cli-export"};
    const std::string range = "--from '2030-05-07 10:00:01' --to '2030-05-07 10:00:03'";
    auto run = RunCommand(Cli("export --device 127.0.0.1 " + range + " --out " +
                              Quote(folder / "range.mp4") + " --json 2>/dev/null"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(R"("event":"progress")"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(R"("event":"done")"), std::string::npos) << run.output;
    run = RunCommand(Cli("verify " + Quote(folder.path())));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.rfind("OK", 0), 0u) << run.output;

    std::vector<uint8_t> bytes = testing_support::ReadFileBytes(folder / "range.mp4");
    bytes[bytes.size() / 2] ^= 0x80;
    std::ofstream(folder / "range.mp4", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    run = RunCommand(Cli("verify " + Quote(folder / "range.mp4")));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("FAILED"), std::string::npos) << run.output;
}

// The descriptor a traced call returned when it opened `path`, or -1.
int OpenedDescriptor(const std::string& line, const std::string& path) {
    if (line.find("openat(") == std::string::npos ||
        line.find("\"" + path + "\", O_") == std::string::npos)
        return -1;
    const size_t equals = line.rfind("= ");
    return equals == std::string::npos ? -1 : std::atoi(line.c_str() + equals + 2);
}

// A power cut never leaves the final name over missing bytes, nor a manifest line that is not on
// the disk: the file is flushed before its rename, the manifest after its line.
TEST_F(CliTest, ExportFlushesTheFileBeforeItsNameAndTheManifestAfterItsLine) {
    if (RunCommand("strace -V").exitCode != 0) GTEST_SKIP() << "strace is not installed";
    testing_support::TempDir folder{"cli-export-sync"};
    const fs::path trace = folder / "trace.txt";
    const fs::path out = folder / "out";
    fs::create_directories(out);
    // LeakSanitizer cannot run under ptrace.
    const auto run = RunCommand(
        "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e "
        "trace=openat,fsync,fdatasync,rename,renameat,renameat2,link -o " +
        Quote(trace) + " " +
        Cli("export --device 127.0.0.1 --from '2030-05-07 10:00:01' --to '2030-05-07 10:00:03' "
            "--out " +
            Quote(out / "range.mp4") + " 2>&1"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string part = (out / "range.mp4.part").string();
    const std::string manifest = (out / CDownloadManifest::kFileName).string();
    std::ifstream in(trace);
    int partFd = -1, manifestFd = -1;
    bool partSynced = false, syncedBeforeRename = false, manifestSynced = false;
    for (std::string line; std::getline(in, line);) {
        if (const int fd = OpenedDescriptor(line, part); fd >= 0) partFd = fd;
        if (const int fd = OpenedDescriptor(line, manifest); fd >= 0) manifestFd = fd;
        const bool sync = line.find("fsync(") != std::string::npos;
        if (sync && partFd >= 0 &&
            line.find("fsync(" + std::to_string(partFd) + ")") != std::string::npos)
            partSynced = true;
        if (sync && manifestFd >= 0 &&
            line.find("fsync(" + std::to_string(manifestFd) + ")") != std::string::npos)
            manifestSynced = true;
        const bool renamed =
            line.find("\"" + part + "\"") != std::string::npos &&
            line.find("\"" + (out / "range.mp4").string() + "\"") != std::string::npos;
        if (renamed) syncedBeforeRename = partSynced;
    }
    EXPECT_TRUE(syncedBeforeRename) << ReadText(trace);
    EXPECT_TRUE(manifestSynced) << ReadText(trace);
}

TEST_F(CliTest, ExportOfARangeWithoutRecordingsSaysSoAndFails) {
    testing_support::TempDir folder{"cli-export-none"};
    const auto run =
        RunCommand(Cli("export --device 127.0.0.1 --from '2030-05-07 12:00:00' "
                       "--to '2030-05-07 12:05:00' --out " +
                       Quote(folder / "none.mp4") + " 2>&1"));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("nothing to export"), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace

namespace {

// ---- Verify against what was written ----

// A raw file holds the recording's video and audio payloads back to back, as the device sent
// them: verify judges it by its bytes and passes it, sound and all (stereo AAC here, whose
// payloads read as H.264 would not decode).
TEST_F(CliTest, VerifyPassesARawDownloadOfARecordingWithSound) {
    const auto recording = testing_support::Fixture(
        "cli_h264_aac_stereo.mp4",
        "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 "
        "-t 3 -map 0:v -map 1:a -c:v libx264 -g 25 -bf 0 -threads 1 "
        "-x264-params keyint=25:min-keyint=25:scenecut=0 -c:a aac -ac 2 -b:a 96k");
    const auto folder =
        SharedRecordingsFolder("cli-aac-recordings", {{recording, "2030-05-08 10-00-00 clip.mp4"}});
    MessageLog simLog;
    sim.reset();
    auto withSound = StartSim(DefaultOptions(), simLog, folder);
    testing_support::TempDir dir{"cli-raw-verify"};
    auto run = RunCommand(Cli("download --device 127.0.0.1 --format raw --out " + Quote(dir) +
                              " --from '2030-05-08 00:00:00' --to '2030-05-08 23:59:59' 2>&1"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    run = RunCommand(Cli("verify " + Quote(dir.path()) + " 2>&1"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(
        run.output,
        "OK      " + (dir / "2030-05-08 10_00_00 - 2030-05-08 10_00_03 H264.raw").string() + "\n");
}

// Each file's bytes reach the disk before the file takes its final name, and its manifest line
// before the program goes on.
TEST_F(CliTest, ASavedFileIsOnTheDiskBeforeItTakesItsNameAndItsLine) {
    testing_support::TempDir dir{"cli-sync"};
    const auto trace = dir / "trace.txt";
    const auto out = dir / "out";
    auto run = RunCommand("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=fsync,renameat2 -o " +
                          Quote(trace) + " " +
                          Cli("download --device 127.0.0.1 --format raw --out " + Quote(out) +
                              " '" + kQuadH264Name + "' 2>&1"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> calls;  // "fsync" or "rename", in order
    std::istringstream lines(ReadText(trace));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("fsync(") != std::string::npos && line.find("= 0") != std::string::npos)
            calls.push_back("fsync");
        if (line.find("renameat2(") != std::string::npos &&
            line.find(".raw.part") != std::string::npos)
            calls.push_back("rename");
    }
    const auto rename = std::find(calls.begin(), calls.end(), "rename");
    ASSERT_NE(rename, calls.end()) << ReadText(trace);
    EXPECT_NE(std::find(calls.begin(), rename, "fsync"), rename) << "no fsync before the rename";
    EXPECT_NE(std::find(rename, calls.end(), "fsync"), calls.end()) << "no fsync of the manifest";
}

// ---- Folders someone else can write to ----

// A manifest line for `name` with the bytes of `file` (or made-up ones).
std::string LineFor(const std::string& name, const std::filesystem::path& file) {
    ManifestEntry entry;
    entry.file = name;
    entry.recording = name;
    const auto bytes = testing_support::ReadFileBytes(file);
    entry.size = bytes.size();
    entry.sha256 = "00";  // wrong unless set below
    if (const auto digest = DigestFile(file)) entry.sha256 = digest->sha256;
    entry.status = CDownloadManifest::kComplete;
    return CDownloadManifest::ToJsonLine(entry);
}

// Names in a manifest that would paint over a FAILED line, forge an OK line or be checked as
// their prefix: every name comes out escaped on a line of its own; a name with a control
// character or a NUL is a problem; a torn line, a file no line names and a part file are each
// named; and the status says that not all is well.
TEST(CliVerify, NamesEveryProblemEscapedOnALineOfItsOwn) {
    testing_support::TempDir dir{"cli-hostile"};
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    };
    write("good.raw", "payloads");
    write("paint.raw", "changed");
    write("forge.raw", "x");
    write("cut.raw", "cut");
    write("left.raw", "left by a crash");
    write("half.mp4.part", "half");
    const std::string paint = "paint.raw\x1b[2K\rOK      good2.raw";
    const std::string forge = "forge.raw\nOK      forged.raw";
    const std::string cut = std::string("cut.raw\0.mp4", 12);
    const std::string good = LineFor("good.raw", dir / "good.raw");
    {
        std::ofstream manifest(dir / CDownloadManifest::kFileName, std::ios::binary);
        manifest << good << "\n"
                 << LineFor(paint, dir / "paint.raw") << "\n"
                 << LineFor(forge, dir / "forge.raw") << "\n"
                 << LineFor(cut, dir / "cut.raw") << "\n"
                 << good.substr(0, 20) << "\n";
    }
    const auto run = RunCommand(Cli("verify " + Quote(dir.path())));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output.find_first_of(std::string("\x1b\r\0", 3)), std::string::npos)
        << run.output;
    std::istringstream lines(run.output);
    std::vector<std::string> ok, failed;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("OK      ", 0) == 0)
            ok.push_back(line);
        else if (line.rfind("FAILED  ", 0) == 0)
            failed.push_back(line);
        else
            ADD_FAILURE() << "a line that is neither OK nor FAILED: " << line;
    }
    EXPECT_EQ(ok, std::vector<std::string>{"OK      " + (dir / "good.raw").string()});
    const std::string d = dir.path().string();
    for (const std::string& expected :
         {d + "/paint.raw\\x1b[2K\\x0dOK      good2.raw: the manifest names it with a control",
          d + "/forge.raw\\x0aOK      forged.raw: the manifest names it with a control",
          d + "/cut.raw\\x00.mp4: the manifest names it with a control",
          d + "/mirovan-manifest.jsonl: line 5 cannot be read",
          d + "/left.raw: no manifest line names it", d + "/half.mp4.part: a part file",
          d + "/paint.raw: no manifest line names it"}) {
        EXPECT_EQ(std::count_if(failed.begin(), failed.end(),
                                [&](const std::string& line) {
                                    return line.rfind("FAILED  " + expected, 0) == 0;
                                }),
                  1)
            << expected << "\n"
            << run.output;
    }
}

// ---- A manifest that cannot be written ----

// Both commands say so and fail; the export keeps no file, and a download's file, which no line
// lists, is not taken for done by a later --skip-existing.
TEST_F(CliTest, AManifestThatCannotBeWrittenFailsDownloadAndExport) {
    const std::string download =
        "download --device 127.0.0.1 --out DIR '" + std::string(kQuadH264Name) + "'";
    const std::string exportRange =
        "export --device 127.0.0.1 --from '2030-05-07 10:00:01' --to '2030-05-07 10:00:03' --out "
        "DIR/range.mp4";
    for (const std::string& command : {download, exportRange}) {
        SCOPED_TRACE(command);
        testing_support::TempDir dir{"cli-no-manifest"};
        std::filesystem::create_directory(dir / CDownloadManifest::kFileName);
        std::string args = command;
        args.replace(args.find("DIR"), 3, Quote(dir.path()));
        const auto run = RunCommand(Cli(args + " 2>&1"));
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("manifest could not be written"), std::string::npos)
            << run.output;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            left.push_back(entry.path().filename().string());
        if (command == exportRange)
            EXPECT_EQ(left, std::vector<std::string>{CDownloadManifest::kFileName});
        else
            EXPECT_EQ(left.size(), 2u);  // the file, unlisted, and the manifest's folder
    }
}

// ---- JSON of names that are not UTF-8 ----

// The output's name and a device's record name in any bytes: every JSON line stays JSON, with
// the name's exact bytes in "name_hex" / "message_hex"; text output shows them escaped.
TEST_F(CliTest, ExportJsonKeepsEveryNameWhateverItsBytes) {
    testing_support::TempDir dir{"cli-json-names"};
    const auto out = dir / "\xff\xfe range.mp4";
    auto run = RunCommand("( " +
                          Cli("export --device 127.0.0.1 --from '2030-05-07 10:00:01' --to "
                              "'2030-05-07 10:00:03' --json --out " +
                              Quote(out)) +
                          " 2>/dev/null )");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::istringstream lines(run.output);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(Json::accept(line)) << line;
        last = line;
    }
    const Json done = Json::parse(last, nullptr, false);
    ASSERT_TRUE(done.is_object()) << last;
    EXPECT_EQ(done.value("event", ""), "done");
    ASSERT_EQ(done["files"].size(), 1u) << last;
    EXPECT_EQ(GetName(done["files"][0], "name"), out.string());

    const std::string name = "2030-05-07 10:00:00 - 2030-05-07 10:00:04 \x1b[2K\xff";
    ScriptedDevice device = CliDevice({name}, {{1, PacedFile{}}});
    const std::string args =
        "export --from '2030-05-07 10:00:01' --to '2030-05-07 10:00:03' "
        "--out " +
        Quote(dir / "failed.mp4");
    run = RunCommand("( " + CliAt(device, args + " --json") + " 2>/dev/null )");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const Json failed = Json::parse(run.output.substr(run.output.rfind('{')), nullptr, false);
    ASSERT_TRUE(failed.is_object()) << run.output;
    EXPECT_EQ(failed.value("event", ""), "failed");
    const auto message = GetName(failed, "message");
    ASSERT_TRUE(message) << run.output;
    EXPECT_EQ(message->rfind(name, 0), 0u) << *message;

    run = RunCommand(CliAt(device, args) + " 2>&1");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\\x1b[2K\\xff"), std::string::npos) << run.output;
}

// ---- Lists, output folders and stops ----

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A day of 1100 recordings is listed whole over two replies; a device whose full reply cannot be
// followed (a count beyond its names) makes list, download and export fail saying the list is
// incomplete, with nothing fetched, never exit 0 with recordings left out.
TEST_F(CliTest, ListsLongerThanOneReplyAreWholeOrRefused) {
    const std::string day = "--from '2030-05-06 00:00:00' --to '2030-05-06 23:59:59'";
    sim.reset();
    sim = StartSim(OptionsFrom({"--repeat-recordings", "1100"}), log);
    auto listed = RunCommand(Cli("list --device 127.0.0.1 " + day + " 2>/dev/null"));
    EXPECT_EQ(listed.exitCode, 0);
    const auto names = Lines(listed.output);
    EXPECT_EQ(names.size(), 1100u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 1100u);

    sim.reset();
    sim = StartSim(OptionsFrom({"--record-count", "5000"}), log);
    testing_support::TempDir folder{"cli-incomplete"};
    const std::string commands[] = {
        "list --device 127.0.0.1 " + day,
        "download --device 127.0.0.1 " + day + " --out " + Quote(folder / "dl"),
        "export --device 127.0.0.1 " + day + " --json --out " + Quote(folder / "ex" / "day.mp4"),
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        auto run = RunCommand("( " + Cli(command) + " 2>&1 )");
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("record list is incomplete"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("2030-05-06 10:00:00 - "), std::string::npos) << run.output;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder / "dl"));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "ex"));
}

// Where an export or a download writes is settled before anything is fetched: a missing folder
// is made, a folder given as --out takes the file named after the range, and a folder that
// cannot take files is named in the message (with a final JSON event for export --json).
TEST_F(CliTest, OutputFoldersAreSettledBeforeFetching) {
    testing_support::TempDir folder{"cli-out"};
    std::ofstream(folder / "afile") << "in the way";
    const std::string range = "--from '2030-05-07 10:00:01' --to '2030-05-07 10:00:03'";
    const std::string rangeFile = "2030-05-07 10-00-01 - 2030-05-07 10-00-03.mp4";
    struct Case {
        std::string args;
        int exitCode;
        std::string says;               // on standard error, or the JSON line
        std::filesystem::path written;  // the file the export saved
    } cases[] = {
        {"export " + range + " --out " + Quote(folder / "new" / "sub" / "r.mp4"), 0, "saved",
         folder / "new" / "sub" / "r.mp4"},
        {"export " + range + " --out " + Quote(folder / "new"), 0, "saved",
         folder / "new" / rangeFile},
        {"export " + range + " --json --out " + Quote(folder / "afile" / "r.mp4"),
         1,
         "cannot make the folder " + (folder / "afile").string(),
         {}},
        {"export " + range + " --json --out /proc/1/r.mp4",
         1,
         "cannot write into the folder /proc/1",
         {}},
        {"download " + range + " --out /proc/1", 1, "cannot write into the folder /proc/1", {}},
        {"export " + range + " --json --ports 1201,1202,1203 --out " + Quote(folder / "n.mp4"),
         1,
         R"({"event":"failed","files":[])",
         {}},
        {"export --from '2030-05-07 12:00:00' --to '2030-05-07 12:05:00' --json --out " +
             Quote(folder / "n.mp4"),
         1,
         R"({"event":"failed","files":[])",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        auto run = RunCommand("( " + Cli(c.args + " --device 127.0.0.1") + " 2>&1 )");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        if (c.exitCode != 0) {
            EXPECT_EQ(run.output.find("progress"), std::string::npos) << run.output;
        }
        if (!c.written.empty()) {
            EXPECT_TRUE(std::filesystem::is_regular_file(c.written)) << run.output;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "new.mp4"));
    EXPECT_FALSE(std::filesystem::exists(folder / "n.mp4"));
}

// A stop signal while the device is asked for its list (it never answers) ends the command at
// once with the stop's status and its line; a second signal during an export leaves no part file.
TEST_F(CliTest, StopSignalsDuringTheQueryAndTheExportEndCleanly) {
    const std::string range = "--from '2030-05-07 10:00:00' --to '2030-05-07 10:00:04'";
    for (const char* command : {"download --out", "export --out"}) {
        SCOPED_TRACE(command);
        testing_support::DeviceScript script;  // no reply to the query
        ScriptedDevice device(std::move(script));
        testing_support::TempDir dir{"cli-query-stop"};
        Background cli(
            CliAt(device, std::string(command) + " " + Quote(dir / "out" / "r.mp4") + " " + range),
            dir / "output.txt");
        ASSERT_TRUE(device.WaitForRequests(MSG_RECORD_QUERY, 1, 20000));
        kill(cli.pid, SIGINT);
        // Well within the 10 s the unanswered query would otherwise take.
        const auto status = cli.Wait(std::chrono::seconds(5));
        const std::string output = ReadText(dir / "output.txt");
        ASSERT_TRUE(status.has_value()) << output;
        ASSERT_TRUE(WIFEXITED(*status)) << output;
        EXPECT_EQ(WEXITSTATUS(*status), 130) << output;
        EXPECT_NE(output.find("mirovan-cli: stopped by SIGINT"), std::string::npos) << output;
    }

    const auto frames = QuadFrames();
    ScriptedDevice device = CliDevice({kQuadH264Name}, {{SizeKiB(frames), {frames, 40, false}}});
    testing_support::TempDir dir{"cli-export-stop"};
    const auto out = dir / "out";
    Background cli(CliAt(device, "export --out " + Quote(out / "r.mp4") + " " + range),
                   dir / "output.txt");
    auto parts = [&] {
        size_t count = 0;
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(out, missing))
            count += entry.path().extension() == ".part";
        return count;
    };
    ASSERT_TRUE(WaitFor([&] { return parts() > 0 && device.FramesSent() >= 20; },
                        std::chrono::seconds(20)));
    kill(cli.pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(cli.pid, SIGINT);
    const auto status = cli.Wait(std::chrono::seconds(10));
    const std::string output = ReadText(dir / "output.txt");
    ASSERT_TRUE(status.has_value()) << output;
    ASSERT_TRUE(WIFEXITED(*status)) << output;
    EXPECT_EQ(WEXITSTATUS(*status), 130) << output;
    EXPECT_EQ(parts(), 0u) << output;
}

}  // namespace

namespace {

// libav's own lines ("[mp4 @ 0x...] ...") reach standard error only with --verbose: without it
// the command says in its own words what failed. Two recordings whose times overlap make the
// MP4 muxer complain about the times it is given.
TEST_F(CliTest, LibavLinesNeedVerbose) {
    const auto frames = QuadFrames();
    ScriptedDevice device =
        CliDevice({kQuadH264Name, "2030-05-07 10:00:02 - 2030-05-07 10:00:06 H264"},
                  {{SizeKiB(frames), {frames, 0}}, {SizeKiB(frames), {frames, 0}}});
    testing_support::TempDir dir{"cli-libav"};
    auto run = RunCommand("( " +
                          CliAt(device, "export --out " + Quote(dir / "r.mp4") +
                                            " --from '2030-05-07 10:00:00' --to "
                                            "'2030-05-07 10:00:06'") +
                          " 2>&1 )");
    EXPECT_EQ(run.output.find(" @ 0x"), std::string::npos) << run.output;
}

}  // namespace
