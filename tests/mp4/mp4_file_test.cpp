// Whole files written through the writer from real encoder output, judged by ffprobe and ffmpeg:
// codec, size, frame count, duration, audio parameters, a clean decode, and every unit and audio
// payload copied back out equal to what went in.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "mp4/mp4_muxer.h"
#include "mp4_test_util.h"

using namespace mp4test;
using testing_support::ReadFileBytes;

namespace {

struct Recording {
    std::vector<MediaPacket> video;
    std::vector<MediaPacket> audio;
};

// Feeds a fixture's frames to a new task in file order, as a download delivers them, and closes
// the task at `frameRate`. Returns what went in.
Recording MuxFile(const fs::path& fixture, uint32_t codec, uint32_t audioType, uint32_t audioRate,
                  const fs::path& out, uint32_t frameRate = 25) {
    Recording in;
    std::string error;
    auto source = MediaSource::Open(fixture, error);
    EXPECT_TRUE(source) << error;
    if (!source) return in;
    uint32_t id = Mp4Muxer_Create(out.string().c_str());
    EXPECT_NE(id, 0u);
    Mp4Muxer_SetVideoInfo(id, codec, static_cast<uint16_t>(source->Info().width),
                          static_cast<uint16_t>(source->Info().height));
    if (audioType != MP4_AUDIO_AAC) Mp4Muxer_SetAudioType(id, audioType, audioRate);
    MediaPacket packet;
    int64_t firstVideoMs = -1;
    while (source->Next(packet)) {
        if (packet.kind == MediaKind::Video) {
            if (firstVideoMs < 0) firstVideoMs = packet.timestampMs;
            EXPECT_GT(InputFrame(id, packet.data, int32_t(packet.timestampMs - firstVideoMs)), 0);
            in.video.push_back(packet);
        } else if (firstVideoMs >= 0) {  // audio ahead of the first video frame is dropped
            Mp4Muxer_InputAudio(id, packet.data.data(), uint32_t(packet.data.size()));
            in.audio.push_back(packet);
        }
    }
    EXPECT_GT(Mp4Muxer_Close(id, frameRate), 0);
    return in;
}

std::vector<uint32_t> KeyFrameNumbers(const std::vector<MediaPacket>& frames) {
    std::vector<uint32_t> numbers;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].keyFrame) numbers.push_back(uint32_t(i + 1));
    return numbers;
}

struct FileCase {
    const char* name;
    fs::path (*fixture)();
    uint32_t codec;
    uint32_t audioType;
    uint32_t audioRate;
    const char* videoCodecName;
    const char* audioCodecName;
    const char* sampleRate;
    const char* channels;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class Mp4FileTest : public testing::TestWithParam<FileCase> {};

TEST_P(Mp4FileTest, ToolsReadBackEveryFrameAndSample) {
    const FileCase& c = GetParam();
    TempDir dir("mp4-file");
    fs::path out = dir / (std::string(c.name) + ".mp4");
    Recording in = MuxFile(c.fixture(), c.codec, c.audioType, c.audioRate, out);
    ASSERT_EQ(in.video.size(), 75u);
    ASSERT_FALSE(in.audio.empty());

    auto video = Probe(out, "v:0");
    EXPECT_EQ(video["codec_name"], c.videoCodecName);
    EXPECT_EQ(video["width"], "320");
    EXPECT_EQ(video["height"], "240");
    EXPECT_EQ(video["nb_read_packets"], "75");
    EXPECT_EQ(video["duration"], "3.000000");
    auto audio = Probe(out, "a:0");
    EXPECT_EQ(audio["codec_name"], c.audioCodecName);
    EXPECT_EQ(audio["sample_rate"], c.sampleRate);
    EXPECT_EQ(audio["channels"], c.channels);
    EXPECT_EQ(audio["nb_read_packets"], std::to_string(in.audio.size()));
    EXPECT_EQ(DecodeErrors(out), "");

    const bool hevc = c.codec == MP4_CODEC_H265;
    EXPECT_TRUE(SameUnits(VideoUnitsBack(out, hevc), ExpectedUnits(in.video, hevc)));
    EXPECT_TRUE(SameBytes(AudioBack(out), ExpectedAudio(in.audio, c.audioType == MP4_AUDIO_AAC)));

    Bytes file = ReadFileBytes(out);
    const std::string stbl = "moov/trak#0/mdia/minf/stbl/";
    // H.265 key frames here are IDR_N_LP and CRA pictures: each one is a sync sample.
    EXPECT_EQ(Entries32(file, stbl + "stss"), KeyFrameNumbers(in.video));
    EXPECT_EQ(KeyFrameNumbers(in.video), (std::vector<uint32_t>{1, 26, 51}));
    EXPECT_EQ(SttsRuns(file, stbl + "stts"),
              (std::vector<std::pair<uint32_t, uint32_t>>{{75, 24}}));
    // Every duration of the movie and both tracks is the video's, in 1/600 s.
    EXPECT_EQ(U32At(file, FindBox(file, "moov/mvhd")->offset + 24), 1800u);
    EXPECT_EQ(U32At(file, FindBox(file, "moov/trak#0/tkhd")->offset + 28), 1800u);
    EXPECT_EQ(U32At(file, FindBox(file, "moov/trak#1/tkhd")->offset + 28), 1800u);
    auto audioMdhd = FindBox(file, "moov/trak#1/mdia/mdhd");
    ASSERT_TRUE(audioMdhd);
    uint32_t audioSamples = 0;
    for (const MediaPacket& frame : in.audio)
        audioSamples += c.audioType == MP4_AUDIO_AAC ? 1024 : uint32_t(frame.data.size());
    EXPECT_EQ(U32At(file, audioMdhd->offset + 20), std::stoul(c.sampleRate));
    EXPECT_EQ(U32At(file, audioMdhd->offset + 24), audioSamples);
    // The mdat size at offset 24 covers everything up to moov.
    auto moov = FindBox(file, "moov");
    ASSERT_TRUE(moov);
    EXPECT_EQ(U32At(file, 24), moov->offset - 24);
    EXPECT_EQ(moov->offset + moov->size, file.size());
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, Mp4FileTest,
    testing::Values(FileCase{"h264_aac", H264AacFixture, MP4_CODEC_H264, MP4_AUDIO_AAC, 0, "h264",
                             "aac", "48000", "2"},
                    FileCase{"h265_aac", H265AacFixture, MP4_CODEC_H265, MP4_AUDIO_AAC, 0, "hevc",
                             "aac", "48000", "2"},
                    FileCase{"h264_alaw", H264AlawFixture, MP4_CODEC_H264, MP4_AUDIO_ALAW, 8000,
                             "h264", "pcm_alaw", "8000", "1"},
                    FileCase{"h264_ulaw", H264UlawFixture, MP4_CODEC_H264, MP4_AUDIO_ULAW, 8000,
                             "h264", "pcm_mulaw", "8000", "1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
