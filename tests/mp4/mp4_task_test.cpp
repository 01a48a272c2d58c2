// The task table: ids, slot reuse, the 32-slot limit, file name limits and unknown ids (also in
// the Windows build; mp4_task_failure_test.cpp has the failed-write paths).
#include <gtest/gtest.h>

#include "mp4/mp4_muxer.h"
#include "mp4_test_util.h"

using namespace mp4test;

namespace {

// True while no task was ever created in this process (ctest runs each test on its own).
bool NoTaskYet() {
    return CaptureLog([] { GetMp4MuxerById(0); }) ==
           "tast[" + Address(nullptr) + "] taskid[0] not found";
}

TEST(Mp4TaskTest, IdsCountUpPerSlotAndSlotsAreReused) {
    const bool firstInProcess = NoTaskYet();
    TempDir dir("mp4-task");
    std::string name = (dir / "a.mp4").string();
    uint32_t first = Mp4Muxer_Create(name.c_str());
    uint32_t second = Mp4Muxer_Create(name.c_str());
    if (firstInProcess) {
        EXPECT_EQ(first, 32u);
        EXPECT_EQ(second, 33u);
    }
    EXPECT_EQ(second % 32, first % 32 + 1);
    EXPECT_EQ(Mp4Muxer_Close(first, 25), -1);  // no video: nothing to finish
    EXPECT_EQ(Mp4Muxer_Close(second, 25), -1);
    EXPECT_EQ(Mp4Muxer_Create(name.c_str()), first + 32);
    EXPECT_EQ(Mp4Muxer_Create(name.c_str()), second + 32);
    // Creating tasks creates no file; closing them without video leaves none.
    EXPECT_EQ(Mp4Muxer_Close(first + 32, 25), -1);
    EXPECT_EQ(Mp4Muxer_Close(second + 32, 25), -1);
    EXPECT_FALSE(fs::exists(name));
}

TEST(Mp4TaskTest, ThirtyTwoTasksAtMost) {
    TempDir dir("mp4-task");
    fs::path name = dir / "x.mp4";
    std::vector<uint32_t> ids;
    for (int i = 0; i < 32; ++i) ids.push_back(Mp4Muxer_Create(name.string().c_str()));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(ids[i] % 32, uint32_t(i));
    uint32_t refused = 1;
    EXPECT_EQ(CaptureLog([&] { refused = Mp4Muxer_Create(name.string().c_str()); }),
              "mp4 muxer have full");
    EXPECT_EQ(refused, 0u);
    Mp4Muxer_Close(ids[7], 25);
    ids[7] += 32;
    EXPECT_EQ(Mp4Muxer_Create(name.string().c_str()), ids[7]);  // the freed slot, next id
    for (uint32_t id : ids) EXPECT_EQ(Mp4Muxer_Close(id, 25), -1);
}

TEST(Mp4TaskTest, FileNameLengthLimits) {
    TempDir dir("mp4-task");
    std::string longest = (dir.path() / "").string();
    longest += std::string(255 - longest.size(), 'n');
    uint32_t id = Mp4Muxer_Create(longest.c_str());
    EXPECT_NE(id, 0u);
    EXPECT_STREQ(GetMp4MuxerById(id)->acFileName, longest.c_str());
    Mp4Muxer_Close(id, 25);

    std::string tooLong = longest + "n";
    EXPECT_EQ(CaptureLog([&] { EXPECT_EQ(Mp4Muxer_Create(tooLong.c_str()), 0u); }),
              "file name length err 257");
    EXPECT_EQ(CaptureLog([&] { EXPECT_EQ(Mp4Muxer_Create(""), 0u); }), "file name length err 1");
}

TEST(Mp4TaskTest, UnknownAndStaleIdsChangeNothing) {
    TempDir dir("mp4-task");
    fs::path name = dir / "s.mp4";
    uint32_t id = Mp4Muxer_Create(name.string().c_str());
    Mp4MuxerTask* task = GetMp4MuxerById(id);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(Mp4Muxer_Close(id, 25), -1);
    const std::string stale =
        "tast[" + Address(task) + "] taskid[" + std::to_string(id) + "] not found";
    const uint8_t unit[] = {0, 0, 1, 0x65, 0x88};
    const uint8_t* units[] = {unit};
    const uint32_t lengths[] = {sizeof unit};
    EXPECT_EQ(CaptureLog([&] { EXPECT_EQ(Mp4Muxer_InputVideo(id, 1, units, lengths, 0), -1); }),
              stale + "GetMp4MuxerById is error\n");
    EXPECT_EQ(CaptureLog([&] { Mp4Muxer_InputAudio(id, unit, sizeof unit); }), stale);
    EXPECT_EQ(CaptureLog([&] { Mp4Muxer_SetVideoInfo(id, MP4_CODEC_H264, 1, 1); }), stale);
    EXPECT_EQ(CaptureLog([&] { Mp4Muxer_SetAudioType(id, MP4_AUDIO_ALAW, 8000); }), stale);
    EXPECT_EQ(CaptureLog([&] { EXPECT_EQ(Mp4Muxer_Close(id, 25), -1); }), stale);
    EXPECT_EQ(task->uiCodec, 0u);  // the setters changed nothing
    EXPECT_EQ(task->uiAudioType, MP4_AUDIO_AAC);
    // Id 0 names slot 0, whose record exists now, and never matches.
    EXPECT_EQ(CaptureLog([&] { EXPECT_EQ(Mp4Muxer_Close(0, 25), -1); }),
              "tast[" + Address(task) + "] taskid[0] not found");
    EXPECT_FALSE(fs::exists(name));
}

// A host that set a sink gets each message whole, and standard output nothing; without one the
// log is standard output again.
std::vector<std::string> g_sunk;
void Sink(const char* message) {
    g_sunk.emplace_back(message);
}

TEST(Mp4TaskTest, ALogSinkTakesEachMessageInsteadOfStandardOutput) {
    const uint8_t unit[] = {0, 0, 1, 0x65, 0x88};
    const uint8_t* units[] = {unit};
    const uint32_t lengths[] = {sizeof unit};
    Mp4Muxer_SetLogSink(Sink);
    EXPECT_EQ(CaptureLog([&] { Mp4Muxer_InputVideo(0, 1, units, lengths, 0); }), "");
    Mp4Muxer_SetLogSink(nullptr);
    ASSERT_EQ(g_sunk.size(), 2u);
    EXPECT_EQ(g_sunk[0].rfind("tast[", 0), 0u) << g_sunk[0];
    EXPECT_EQ(g_sunk[1], "GetMp4MuxerById is error\n");
    EXPECT_NE(CaptureLog([] { GetMp4MuxerById(0); }), "");
}

}  // namespace
