// Downloads from hand-made devices that behave oddly but not wrongly: they stall and resume,
// send keep-alives instead of data, put a picture inside a recording. Whatever they do, every
// file that a row calls completed holds exactly its own recording's frames.
#include <gtest/gtest.h>

#include "download_session.h"
#include "scripted_device.h"

namespace {

namespace fs = std::filesystem;
using namespace download_checks;
using testing_support::FileScript;
using testing_support::ReadFileBytes;
using testing_support::ScriptedDevice;

const std::string kA = "2030-05-06 10:00:00 - 2030-05-06 10:00:06 A";
const std::string kB = "2030-05-06 11:00:00 - 2030-05-06 11:00:03 B";

constexpr DownloadTimings kOddTimings{
    .replyTimeoutMs = 1000, .idleTimeoutMs = 1500, .endPauseMs = 50};

// A device that answers each download request, then plays `file` for it. It gives no size (0),
// so each file is judged by what it brings alone, never by a size it would not match.
testing_support::DeviceScript SizedFiles(FileScript file) {
    testing_support::DeviceScript script;
    script.standing[MSG_DOWNLOAD_REQUEST] = testing_support::SizeReply(0);
    script.file = std::move(file);
    return script;
}

// A core attached to a scripted device with rows A and B, both ticked.
struct OddDownload {
    OddDownload(FileScript script, const fs::path& folder, int saveType,
                DownloadTimings timings = kOddTimings)
        : device(SizedFiles(std::move(script))) {
        command.store(OpenConnection("127.0.0.1", device.Ports().command));
        core = std::make_unique<CDownloadCore>(view, timings);
        core->OpenDownloadLink(7, "127.0.0.1", device.Ports().download);
        core->SetRecords(MakeRecords({kA, kB}), channel);
        view.Tick({0, 1});
        view.saveType = saveType;
        core->SetSavePath(folder.string());
    }
    ~OddDownload() {
        core.reset();
        CloseConnection(command);
    }
    bool WaitForEnd(int timeoutMs = 30000) {
        return view.WaitUntil([&] { return view.settingsEnabled && !core->TransferRunning(); },
                              timeoutMs);
    }

    ScriptedDevice device;
    SharedSocket command{kNoSocket};
    CommandChannel channel{command};
    RecordingView view;
    std::unique_ptr<CDownloadCore> core;
};

// A ends oddly, then B (the H.265 recording) comes whole: B's row says completed and B's file
// holds B's frames and nothing else; A is never called completed nor saved under its final name.
struct OddCase {
    const char* what;
    int saveType;
    std::function<void(ScriptedDevice&, SocketHandle)> sendA;
    const char* rowA;
};

void PrintTo(const OddCase& c, std::ostream* out) {
    *out << c.what;
}

class OddDevice : public ::testing::TestWithParam<OddCase> {
protected:
    testing_support::TempDir folder{"dl-odd"};
};

TEST_P(OddDevice, EveryCompletedFileHoldsExactlyItsOwnRecording) {
    const OddCase& c = GetParam();
    OddDownload run(
        [&](ScriptedDevice& device, int request, SocketHandle conn) {
            if (request == 0) c.sendA(device, conn);
            if (request == 1) ScriptedDevice::SendRecording(conn, H265Fixture());
        },
        folder.path(), c.saveType);
    ASSERT_TRUE(run.core->OnBnClickedStart());
    ASSERT_TRUE(run.WaitForEnd());

    EXPECT_EQ(run.view.Cell(0, kColumnProgress), c.rowA);
    EXPECT_EQ(run.view.Cell(1, kColumnProgress), CDownloadCore::kCompleted);
    const std::string ext = c.saveType == 0 ? ".mp4" : ".raw";
    const fs::path a = folder / (SafeFileName(kA) + ext), b = folder / (SafeFileName(kB) + ext);
    EXPECT_FALSE(fs::exists(a));
    ASSERT_TRUE(fs::exists(b));
    if (c.saveType == 0) {
        EXPECT_EQ(ProbeMp4(b).videoFrames, 75);
        EXPECT_EQ(VideoFrameHashes(b), VideoFrameHashes(H265Fixture()));
    } else {
        EXPECT_EQ(ReadFileBytes(b), SentPayloads(H265Fixture()));
    }
    for (const fs::path& file : FilesIn(folder))  // nothing else under a final name
        EXPECT_TRUE(file == b || file.extension() == ".part") << file;
}

void PictureAfterFrames(ScriptedDevice&, SocketHandle conn) {
    ScriptedDevice::SendFrames(conn, H264Fixture(), 0, 30);
    ScriptedDevice::SendBytes(conn,
                              BuildMessage(MSG_DOWNLOAD_PICTURE, 0, ReadFileBytes(JpegFixture())));
}
// Silent past the idle limit in the middle, then the rest of A and its end marker.
void StallThenResume(ScriptedDevice& device, SocketHandle conn) {
    ScriptedDevice::SendFrames(conn, H264Fixture(), 0, 50);
    device.Pause(kOddTimings.idleTimeoutMs + 500);
    ScriptedDevice::SendFrames(conn, H264Fixture(), 50, -1);
    ScriptedDevice::SendEnd(conn);
}
// Header-only messages of another type, far more often than the idle limit, and no data.
void KeepAlivesOnly(ScriptedDevice& device, SocketHandle conn) {
    for (int i = 0; i < 40 && !device.GoingAway(); ++i) {
        if (!ScriptedDevice::SendBytes(conn, BuildMessage(0x999, 0))) return;
        device.Pause(200);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddDevice,
    ::testing::Values(
        OddCase{"PictureInsideMp4", 0, PictureAfterFrames, CDownloadCore::kFailedPictureInside},
        OddCase{"PictureInsideRaw", 1, PictureAfterFrames, CDownloadCore::kFailedPictureInside},
        OddCase{"StallThenResumeMp4", 0, StallThenResume, CDownloadCore::kFailedNoData},
        OddCase{"StallThenResumeRaw", 1, StallThenResume, CDownloadCore::kFailedNoData},
        OddCase{"KeepAlivesMp4", 0, KeepAlivesOnly, CDownloadCore::kFailedNoData}),
    [](const auto& info) { return std::string(info.param.what); });

// Keep-alives alone never hold a file past the idle limit (here well before they stop coming).
TEST(OddDeviceIdle, KeepAlivesDoNotHoldAFileOpen) {
    testing_support::TempDir folder{"dl-idle"};
    OddDownload run(
        [](ScriptedDevice& device, int, SocketHandle conn) { KeepAlivesOnly(device, conn); },
        folder.path(), 0);
    ASSERT_TRUE(run.core->OnBnClickedStart());
    // The keep-alives run for 8 s; the idle limit is 1.5 s.
    EXPECT_TRUE(run.view.WaitForCell(0, kColumnProgress, CDownloadCore::kFailedNoData, 5000));
}

// A stop in the pause after a file ended leaves the file completed, named and listed.
TEST(OddDeviceStop, StopRightAfterAFileCompletedKeepsItCompleted) {
    testing_support::TempDir folder{"dl-pause"};
    DownloadTimings timings = kOddTimings;
    timings.endPauseMs = 3000;
    OddDownload run([](ScriptedDevice&, int,
                       SocketHandle conn) { ScriptedDevice::SendRecording(conn, H265Fixture()); },
                    folder.path(), 0, timings);
    ASSERT_TRUE(run.core->OnBnClickedStart());
    ASSERT_TRUE(run.view.WaitForCell(0, kColumnProgress, CDownloadCore::kCompleted));
    run.core->OnBnClickedStop();
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_EQ(run.view.Cell(0, kColumnProgress), CDownloadCore::kCompleted);
    EXPECT_EQ(run.view.Cell(1, kColumnProgress), "");  // never requested
    EXPECT_EQ(VideoFrameHashes(folder / (SafeFileName(kA) + ".mp4")),
              VideoFrameHashes(H265Fixture()));
}

}  // namespace
