// Long and large recordings: more than 36000 video and AAC samples (24 minutes of 25 fps video),
// a file that grows past 4 GiB (64-bit chunk offsets and a 64-bit mdat size), and the bounds
// that keep counts and durations within their 32-bit fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "fixtures.h"
#include "mp4/mp4_muxer.h"
#include "mp4_test_util.h"

using namespace mp4test;
using testing_support::ReadFileBytes;

namespace {

TEST(Mp4LongTest, MoreThan36000VideoAndAudioSamplesAreAllKept) {
    const auto video = VideoFrames(TinyH264AacFixture());
    const auto audio = AudioFrames(TinyH264AacFixture());
    ASSERT_EQ(video.size(), 100u);
    const uint32_t count = 36010;
    TempDir dir("mp4-long");
    fs::path out = dir / "long.mp4";
    uint32_t id = NewTask(out, MP4_CODEC_H264, 64, 64);
    std::vector<MediaPacket> videoIn, audioIn;
    // The same 4 seconds over and over (each lap starts at a key frame), with advancing times.
    for (uint32_t i = 0; i < count; ++i) {
        const MediaPacket& frame = video[i % video.size()];
        ASSERT_GT(InputFrame(id, frame.data, int32_t(40 * i)), 0) << i;
        const MediaPacket& sound = audio[i % audio.size()];
        ASSERT_EQ(
            Mp4Muxer_InputAac(GetMp4MuxerById(id), sound.data.data(), uint32_t(sound.data.size())),
            int32_t(sound.data.size() - 7))
            << i;
        videoIn.push_back(frame);
        audioIn.push_back(sound);
    }
    ASSERT_GT(Mp4Muxer_Close(id, 25), 0);

    auto v = Probe(out, "v:0");
    EXPECT_EQ(v["nb_read_packets"], std::to_string(count));
    EXPECT_EQ(v["duration"], "1440.400000");
    auto a = Probe(out, "a:0");
    EXPECT_EQ(a["nb_read_packets"], std::to_string(count));
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_TRUE(SameUnits(VideoUnitsBack(out, false), ExpectedUnits(videoIn, false)));
    EXPECT_TRUE(SameBytes(AudioBack(out), ExpectedAudio(audioIn, true)));

    Bytes file = ReadFileBytes(out);
    const std::string stbl = "moov/trak#0/mdia/minf/stbl/";
    EXPECT_EQ(SttsRuns(file, stbl + "stts"),
              (std::vector<std::pair<uint32_t, uint32_t>>{{count, 24}}));
    EXPECT_EQ(Entries32(file, stbl + "stss").size(), (count + 24) / 25);
    EXPECT_EQ(SttsRuns(file, "moov/trak#1/mdia/minf/stbl/stts"),
              (std::vector<std::pair<uint32_t, uint32_t>>{{count, 1024}}));
}

std::vector<uint64_t> Entries64(const Bytes& moov, const std::string& path) {
    std::vector<uint64_t> entries;
    auto box = FindBox(moov, path);
    if (!box) {
        ADD_FAILURE() << "no box " << path;
        return entries;
    }
    uint32_t n = U32At(moov, box->offset + 12);
    for (uint32_t i = 0; i < n; ++i)
        entries.push_back((uint64_t{U32At(moov, box->offset + 16 + 8 * i)} << 32) |
                          U32At(moov, box->offset + 20 + 8 * i));
    return entries;
}

// The file reaches past 4 GiB: a hole skipped in the middle of mdat stands in for 4 GiB of media
// (the file stays sparse, so nothing that size is written). Offsets beyond 4 GiB go into co64
// tables, and the head becomes a 16-byte ftyp and an mdat header with a 64-bit size, so every
// sample keeps its offset.
TEST(Mp4LongTest, FileLargerThan4GiB) {
    const auto video = VideoFrames(H264AacFixture());
    const auto audio = AudioFrames(H264AacFixture());
    TempDir dir("mp4-large");
    fs::path out = dir / "large.mp4";
    uint32_t id = NewTask(out);
    Mp4MuxerTask* task = GetMp4MuxerById(id);
    std::vector<MediaPacket> audioIn;
    auto feed = [&](size_t i) {
        ASSERT_GT(InputFrame(id, video[i].data, int32_t(40 * i)), 0);
        for (size_t k = 2 * i; k < 2 * i + 2 && k < audio.size(); ++k) {
            Mp4Muxer_InputAudio(id, audio[k].data.data(), uint32_t(audio[k].data.size()));
            audioIn.push_back(audio[k]);
        }
    };
    for (size_t i = 0; i < 10; ++i) feed(i);
    const uint64_t jump = (uint64_t{1} << 32) + 4096;
    ASSERT_EQ(fseeko(task->hFileHandle, off_t(jump), SEEK_SET), 0);
    task->ullFileOffset = jump;
    for (size_t i = 10; i < video.size(); ++i) feed(i);
    const uint64_t end = task->ullFileOffset;
    ASSERT_GT(Mp4Muxer_Close(id, 25), 0);

    std::ifstream in(out, std::ios::binary);
    Bytes head(32);
    in.read(reinterpret_cast<char*>(head.data()), 32);
    const uint8_t wantHead[] = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                                0, 0, 0, 1,  0,   0,   0,   1,   'm', 'd', 'a', 't'};
    EXPECT_TRUE(std::equal(wantHead, wantHead + 24, head.begin()));
    uint64_t mdatSize = (uint64_t{U32At(head, 24)} << 32) | U32At(head, 28);
    EXPECT_EQ(mdatSize, end - 16);
    in.seekg(std::streamoff(16 + mdatSize));
    Bytes moov((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(FindBox(moov, "moov/trak#0/mdia/minf/stbl/stco"), std::nullopt);
    auto videoOffsets = Entries64(moov, "moov/trak#0/mdia/minf/stbl/co64");
    auto audioOffsets = Entries64(moov, "moov/trak#1/mdia/minf/stbl/co64");
    ASSERT_EQ(videoOffsets.size(), video.size());
    EXPECT_EQ(videoOffsets[0], 32u);
    EXPECT_LT(videoOffsets[9], uint64_t{1} << 32);
    EXPECT_EQ(videoOffsets[10], jump);
    EXPECT_EQ(audioOffsets.size(), audioIn.size());
    EXPECT_GT(audioOffsets.back(), jump);

    EXPECT_EQ(Probe(out, "v:0")["nb_read_packets"], std::to_string(video.size()));
    EXPECT_EQ(Probe(out, "a:0")["nb_read_packets"], std::to_string(audioIn.size()));
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_TRUE(SameUnits(VideoUnitsBack(out, false), ExpectedUnits(video, false)));
    EXPECT_TRUE(SameBytes(AudioBack(out), ExpectedAudio(audioIn, true)));
}

// A track refuses a sample only when its count or duration would no longer fit the file's
// fields. The counters are set near their bounds by hand: reaching them takes days of media.
TEST(Mp4LongTest, CountsAndDurationsStayWithinTheirFields) {
    const auto video = VideoFrames(H264AacFixture());
    const auto audio = AudioFrames(H264AacFixture());
    TempDir dir("mp4-long");
    fs::path out = dir / "bounds.mp4";
    uint32_t id = NewTask(out);
    Mp4MuxerTask* task = GetMp4MuxerById(id);
    std::string self = "task[" + Address(task) + "] ";
    ASSERT_GT(InputFrame(id, video[0].data, 0), 0);
    ASSERT_GT(InputFrame(id, video[1].data, 40), 0);
    const Bytes& aac = audio[0].data;
    ASSERT_GT(Mp4Muxer_InputAac(task, aac.data(), uint32_t(aac.size())), 0);

    const uint32_t frames = task->uiVideoFrameNum;
    task->uiVideoFrameNum = MP4_MUXER_MAX_SAMPLES;
    EXPECT_EQ(CaptureLog([&] { EXPECT_EQ(InputFrame(id, video[2].data, 80), -2); }),
              self + "have too many video frame " + std::to_string(MP4_MUXER_MAX_SAMPLES) + " ");
    task->uiVideoFrameNum = frames;
    const uint32_t videoDuration = task->uiVideoDuration;
    task->uiVideoDuration = UINT32_MAX - 23;  // the next 24-unit gap would not fit
    EXPECT_EQ(InputFrame(id, video[2].data, 80), -2);
    task->uiVideoDuration = videoDuration;

    task->uiAudioFrameNum = MP4_MUXER_MAX_SAMPLES;
    EXPECT_EQ(CaptureLog([&] {
                  EXPECT_EQ(Mp4Muxer_InputAac(task, aac.data(), uint32_t(aac.size())), -2);
              }),
              self + "have too many audio frame");
    task->uiAudioFrameNum = 1;
    const uint32_t audioDuration = task->uiAudioDuration;
    task->uiAudioDuration = UINT32_MAX - 1023;
    EXPECT_EQ(Mp4Muxer_InputAac(task, aac.data(), uint32_t(aac.size())), -2);
    task->uiAudioDuration = audioDuration;

    // The file written before and after is whole.
    ASSERT_GT(InputFrame(id, video[2].data, 80), 0);
    ASSERT_GT(Mp4Muxer_Close(id, 25), 0);
    EXPECT_EQ(Probe(out, "v:0")["nb_read_packets"], "3");
    EXPECT_EQ(Probe(out, "a:0")["nb_read_packets"], "1");
    EXPECT_EQ(DecodeErrors(out), "");

    uint32_t g711 = NewTask(dir / "g711.mp4");
    Mp4Muxer_SetAudioType(g711, MP4_AUDIO_ALAW, 8000);
    ASSERT_GT(InputFrame(g711, video[0].data, 0), 0);
    task = GetMp4MuxerById(g711);
    self = "task[" + Address(task) + "] ";
    task->uiAudioFrameNum = MP4_MUXER_MAX_SAMPLES;
    const uint8_t alaw[160] = {};
    EXPECT_EQ(CaptureLog([&] { EXPECT_EQ(Mp4Muxer_InputG711(task, alaw, sizeof alaw), -2); }),
              self + "have too many audio frame g711");
    task->uiAudioFrameNum = 0;
    ASSERT_GT(Mp4Muxer_Close(g711, 25), 0);
    EXPECT_EQ(DecodeErrors(dir / "g711.mp4"), "");
}

}  // namespace
