// The sound of a stream: frames from the simulated device decoded into what reaches an audio
// output, compared with ffmpeg's decode of the same source; and when nothing is to be heard
// (other speeds, a pause, a seek, a stop, a frame that does not decode).
#include <gtest/gtest.h>

#include <cstring>

#include "playback_fixture.h"
#include "sound_fixture.h"

namespace {

using testing_support::Quote;
using testing_support::RunCommand;

// ffmpeg's decode of a recording's sound as 16-bit samples. AAC is decoded from its ADTS frames,
// as the device sends them (a decode of the file would trim the encoder's priming samples).
std::vector<int16_t> FfmpegDecode(const std::filesystem::path& source, bool aac) {
    testing_support::TempDir dir("sound-reference");
    const auto pcm = dir / "out.pcm";
    std::string command = "ffmpeg -v error -nostdin -i " + Quote(source) + " -map 0:a ";
    if (aac) {
        command += "-c:a copy -f adts " + Quote(dir / "a.aac") + " && ffmpeg -v error -nostdin " +
                   "-f aac -i " + Quote(dir / "a.aac") + " ";
    }
    command += "-f s16le " + Quote(pcm);
    const auto result = RunCommand(command);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const auto bytes = testing_support::ReadFileBytes(pcm);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

bool IsAudio(const std::vector<uint8_t>& body) {
    return ReadMediaFrameInfo(body.data()).frameKind == FRAME_AUDIO;
}

class SoundTest : public ::testing::Test {
protected:
    SoundTest() { output.path = &core.Sound(); }
    void SetUp() override {
        sim = StartSim(DefaultOptionsFor(SoundRecordings()), log, SoundRecordings());
        core.SetAudioOutput(&output);
        core.m_nPlayState = 1;
    }
    static SimOptions DefaultOptionsFor(const std::filesystem::path& dir) {
        SimOptions options;
        options.recordings = dir;
        return options;
    }
    void Feed(std::vector<std::vector<uint8_t>> frames) {
        for (auto& body : frames) core.DecodeFrame(body.data(), body.size());
    }
    int64_t Broken() { return core.Sound().Statistics().broken; }

    MessageLog log;
    std::unique_ptr<DeviceSim> sim;
    RecordingView view;
    CMirovanCore core{view, nullptr};
    RecordingAudioOutput output;
};

// Every codec: the samples that reach the output are ffmpeg's decode of the source, exactly for
// G.711 and within rounding for AAC, in the source's format; the volume starts moderate.
TEST_F(SoundTest, OutputGetsWhatFfmpegDecodes) {
    struct Case {
        const char* name;
        std::filesystem::path source;
        bool aac;
        AudioFormat format;
    } cases[] = {{kH264Name, H264Fixture(), true, {48000, 1}},
                 {kH265Name, H265Fixture(), false, {8000, 1}},
                 {kMulawName, MulawFixture(), false, {8000, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingAudioOutput caseOutput;
        core.SetAudioOutput(&caseOutput);
        Feed(RecordingFrames(c.name));
        const auto want = FfmpegDecode(c.source, c.aac);
        const auto got = caseOutput.Samples();
        ASSERT_GT(want.size(), 8000u);
        ASSERT_EQ(got.size(), want.size());
        int maxDifference = 0;
        for (size_t i = 0; i < got.size(); ++i)
            maxDifference = std::max(maxDifference, std::abs(got[i] - want[i]));
        EXPECT_LE(maxDifference, c.aac ? 1 : 0);
        EXPECT_EQ(caseOutput.Formats(), std::vector<AudioFormat>{c.format});
        EXPECT_FLOAT_EQ(caseOutput.Volume(), SoundPath::kDefaultVolume);
    }
    EXPECT_EQ(Broken(), 0);
}

// A frame that does not decode (garbage, or cut short) is dropped and counted; the frames after
// it play. A change of codec and rate opens the output again for the new format.
TEST_F(SoundTest, BrokenFrameIsDroppedAndCodecChangeReopens) {
    auto aac = RecordingFrames(kH264Name);
    std::erase_if(aac, [](const auto& body) { return !IsAudio(body); });
    ASSERT_GT(aac.size(), 20u);
    std::fill(aac[10].begin() + kMediaFrameHeaderSize, aac[10].end(), 0x5a);
    aac[11].resize(kMediaFrameHeaderSize);  // no payload
    auto alaw = RecordingFrames(kH265Name);
    std::erase_if(alaw, [](const auto& body) { return !IsAudio(body); });

    Feed(alaw);
    Feed(aac);
    EXPECT_EQ(Broken(), 2);
    EXPECT_EQ(core.Sound().Statistics().decoded,
              static_cast<int64_t>(alaw.size() + aac.size() - 2));
    EXPECT_EQ(output.Formats(), (std::vector<AudioFormat>{{8000, 1}, {48000, 1}}));
}

// Only the normal speed level plays sound; a change of level drops what is queued.
TEST_F(SoundTest, OtherSpeedLevelsAreMuted) {
    auto frames = RecordingFrames(kMulawName);
    for (int32_t level : {1, 2, 3, -1, -3, 0}) {
        SCOPED_TRACE(level);
        const int flushes = output.Flushes();
        const size_t before = output.SampleCount();
        core.m_nSpeedLevel = level;
        Feed(frames);
        EXPECT_EQ(output.Flushes(), flushes + 1);
        EXPECT_EQ(output.SampleCount() > before, level == 0);
    }
}

// After a seek, frames that go on from the old position are not heard; the first frame of the
// new position is, and so is everything after it.
TEST_F(SoundTest, FramesFromBeforeASeekAreNotHeard) {
    auto frames = RecordingFrames(kMulawName);
    std::erase_if(frames, [](const auto& body) { return !IsAudio(body); });
    const size_t half = frames.size() / 2;
    Feed({frames.begin(), frames.begin() + half});
    const int flushes = output.Flushes();
    core.Sound().OnSeek();
    EXPECT_EQ(output.Flushes(), flushes + 1);
    const size_t beforeSeek = output.SampleCount();
    Feed({frames.begin() + half, frames.begin() + half + 5});  // still under way (640 ms)
    EXPECT_EQ(output.SampleCount(), beforeSeek);
    Feed({frames.begin(), frames.begin() + 5});  // the new position: the start
    EXPECT_GT(output.SampleCount(), beforeSeek);
}

// Against the device, at its pace: Pause drops the queue and stops the sound until resumed;
// a seek flushes and what follows comes from the new position; Stop flushes and nothing more
// is heard.
TEST_F(SoundTest, PauseSeekAndStopFlushWhilePlaying) {
    core.m_nPlayState = 0;
    core.StartWorkerThreads();
    core.OnBnClickedConnect("127.0.0.1");
    core.OnBnClickedQuery(0, 0, std::time(nullptr) + 86400 * 365 * 20, 0);
    ASSERT_EQ(view.names.size(), 3u);
    view.selectedRow = 2;  // µ-law, 6 s
    core.OnBnClickedPlay();
    ASSERT_TRUE(WaitFor([&] { return output.SampleCount() > 4000; }));

    int flushes = output.Flushes();
    core.OnBnClickedPause();
    EXPECT_TRUE(output.Paused());
    EXPECT_EQ(output.Flushes(), flushes + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // frames under way
    const size_t held = output.SampleCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(output.SampleCount(), held);
    core.OnBnClickedPause();
    EXPECT_FALSE(output.Paused());
    ASSERT_TRUE(WaitFor([&] { return output.SampleCount() > held + 2000; }));

    flushes = output.Flushes();
    const size_t beforeSeek = output.Timestamps().size();
    core.OnNMReleasedcaptureSlider(4);
    EXPECT_EQ(output.Flushes(), flushes + 1);
    ASSERT_TRUE(WaitFor([&] { return output.Timestamps().size() > beforeSeek + 10; }));
    const auto timestamps = output.Timestamps();
    const uint32_t start = core.m_nStartTime;
    for (size_t i = beforeSeek; i < timestamps.size(); ++i)
        ASSERT_GE(timestamps[i], start + 3500) << "written after the seek, frame " << i;

    flushes = output.Flushes();
    core.OnBnClickedStop();
    EXPECT_EQ(output.Flushes(), flushes + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t stopped = output.SampleCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(output.SampleCount(), stopped);
    EXPECT_EQ(Broken(), 0);
    core.StopWorkerThreads();
}

}  // namespace
