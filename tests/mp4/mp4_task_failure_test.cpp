// The failed-write paths of a task: full target, unwritable target, disk filling up
// mid-recording, a first frame that fails half-way, a moov that cannot be written.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>

#include "fixtures.h"
#include "mp4/mp4_muxer.h"
#include "mp4_test_util.h"

using namespace mp4test;
using testing_support::Quote;
using testing_support::RunCommand;

namespace {

// The first frame of the H.264 fixture: SPS, PPS, IDR slice (x264 also puts an SEI first).
std::vector<MediaPacket> H264Frames() {
    return VideoFrames(H264AacFixture());
}

TEST(Mp4TaskTest, FullTargetFailsTheFrameWithoutAFile) {
    auto frames = H264Frames();
    uint32_t id = NewTask("/dev/full");
    Mp4MuxerTask* task = GetMp4MuxerById(id);
    std::string log = CaptureLog([&] { EXPECT_EQ(InputFrame(id, frames[0].data, 0), -5); });
    EXPECT_NE(log.find("] hFileHandle["), std::string::npos) << log;
    EXPECT_NE(log.find("]  write data have error,uiDataLen[24], uiSize[24]"), std::string::npos)
        << log;
    EXPECT_NE(log.find("task[" + Address(task) + "] write ftyp error"), std::string::npos) << log;
    EXPECT_EQ(task->hFileHandle, nullptr);
    EXPECT_EQ(task->uiVideoFrameNum, 0u);
    EXPECT_EQ(CaptureLog([&] { EXPECT_EQ(Mp4Muxer_Close(id, 25), -1); }),
              "task[" + Address(task) + "] write error 0 0");
}

TEST(Mp4TaskTest, UnwritableTargetIsReportedAndRetried) {
    auto frames = H264Frames();
    TempDir dir("mp4-task");
    for (fs::path target : {dir / "missing" / "f.mp4", dir.path()}) {
        uint32_t id = NewTask(target);
        Mp4MuxerTask* task = GetMp4MuxerById(id);
        EXPECT_EQ(CaptureLog([&] { EXPECT_EQ(InputFrame(id, frames[0].data, 0), -4); }),
                  "task[" + Address(task) + "] " + target.string() + " open fail");
        EXPECT_EQ(CaptureLog([&] { EXPECT_EQ(InputFrame(id, frames[0].data, 40), -4); }),
                  "task[" + Address(task) + "] " + target.string() + " open fail");
        EXPECT_EQ(Mp4Muxer_Close(id, 25), -1);
    }
}

// Lets the process write at most `bytes` into any file, as a disk that fills up would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST(Mp4TaskTest, DiskFillingUpMidRecordingLeavesAnUnfinishedFile) {
    auto frames = H264Frames();
    TempDir dir("mp4-task");
    fs::path out = dir / "full.mp4";
    uint32_t id = NewTask(out);
    Mp4MuxerTask* task = GetMp4MuxerById(id);
    for (int i = 0; i < 10; ++i) ASSERT_GT(InputFrame(id, frames[i].data, 40 * i), 0);
    uint64_t written = task->ullFileOffset;
    {
        FileSizeLimit limit(written + 100);
        std::string log = CaptureLog([&] { EXPECT_EQ(InputFrame(id, frames[10].data, 400), -5); });
        EXPECT_NE(log.find("write data have error"), std::string::npos) << log;
        EXPECT_NE(log.find("Mp4Muxer_FwriteCache is error\n"), std::string::npos) << log;
    }
    EXPECT_EQ(task->hFileHandle, nullptr);
    EXPECT_EQ(task->uiVideoFrameNum, 10u);  // the failed frame is not in the tables
    const std::string self = "task[" + Address(task) + "] ";
    EXPECT_EQ(CaptureLog([&] { EXPECT_EQ(InputFrame(id, frames[11].data, 440), -5); }),
              self + "hFileHandle is null1---Mp4Muxer_FwriteCache is error\n");
    auto audio = AudioFrames(H264AacFixture());
    EXPECT_EQ(CaptureLog([&] {
                  EXPECT_EQ(
                      Mp4Muxer_InputAac(task, audio[0].data.data(), uint32_t(audio[0].data.size())),
                      -5);
              }),
              self + "hFileHandle is null");
    EXPECT_EQ(CaptureLog([&] { EXPECT_EQ(Mp4Muxer_Close(id, 25), -1); }),
              self + "write error 10 0");
    // No moov: tools refuse the file rather than play a part of it.
    auto probe = RunCommand("ffprobe -v error " + Quote(out));
    EXPECT_NE(probe.exitCode, 0);
    EXPECT_NE(probe.output.find("moov atom not found"), std::string::npos) << probe.output;
}

// A first frame that cannot be written whole leaves the task without a sample, so the next key
// frame starts the file afresh (the file is truncated when it is created again).
TEST(Mp4TaskTest, FirstFrameThatFailsHalfWayIsRetriedFromScratch) {
    auto frames = H264Frames();
    TempDir dir("mp4-task");
    fs::path out = dir / "retry.mp4";
    uint32_t id = NewTask(out);
    {
        // The head fits, the frame does not. (The limit holds for the captured log as well,
        // so only the result is checked here.)
        FileSizeLimit limit(100);
        CaptureLog([&] { EXPECT_EQ(InputFrame(id, frames[0].data, 0), -5); });
    }
    EXPECT_EQ(GetMp4MuxerById(id)->uiVideoFrameNum, 0u);
    CaptureLog([&] {  // frames up to the next key frame cannot start the file
        for (int i = 1; i < 25; ++i) EXPECT_EQ(InputFrame(id, frames[i].data, 40 * i), 0);
    });
    for (int i = 25; i < 50; ++i) EXPECT_GT(InputFrame(id, frames[i].data, 40 * i), 0);
    EXPECT_GT(Mp4Muxer_Close(id, 25), 0);
    EXPECT_EQ(Probe(out, "v:0")["nb_read_packets"], "25");
    EXPECT_EQ(DecodeErrors(out), "");
    std::vector<MediaPacket> taken(frames.begin() + 25, frames.begin() + 50);
    EXPECT_TRUE(SameUnits(VideoUnitsBack(out, false), ExpectedUnits(taken, false)));
}

TEST(Mp4TaskTest, MoovThatCannotBeWrittenFailsTheClose) {
    auto frames = H264Frames();
    TempDir dir("mp4-task");
    fs::path out = dir / "nomoov.mp4";
    uint32_t id = NewTask(out);
    for (int i = 0; i < 5; ++i) ASSERT_GT(InputFrame(id, frames[i].data, 40 * i), 0);
    {
        FileSizeLimit limit(GetMp4MuxerById(id)->ullFileOffset);
        std::string log = CaptureLog([&] { EXPECT_EQ(Mp4Muxer_Close(id, 25), -5); });
        EXPECT_NE(log.find("write data have error"), std::string::npos) << log;
    }
    EXPECT_EQ(GetMp4MuxerById(id), nullptr);  // the slot is free all the same
    auto probe = RunCommand("ffprobe -v error " + Quote(out));
    EXPECT_NE(probe.output.find("moov atom not found"), std::string::npos) << probe.output;
}

}  // namespace
