// Playback on the stream connection: pacing by the frames' times, pause, stop, seek to key
// frames, speed levels, pictures and names that are not in the list.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devicesim/frames.h"
#include "sim_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

class Playback : public ConnectedSimTest {
protected:
    // Plays, then pauses once a few frames have arrived and waits until the stream is quiet.
    // Returns the timestamp of the last frame that arrived.
    uint32_t PlayAndPause(const char* name) {
        // Five frames are read before the pause. Frames drained after the pause update last, so
        // the result is the very last timestamp that arrived.
        EXPECT_TRUE(SendMessage(client_.command, BuildPlay(name)));
        uint32_t last = 0;
        for (int i = 0; i < 5; ++i) {
            auto frame = client_.StreamFrame();
            EXPECT_TRUE(frame);
            if (frame) last = frame->info.timestamp;
        }
        EXPECT_TRUE(SendMessage(client_.command, BuildPause()));
        for (const ReceivedFrame& f : client_.DrainStream(300)) last = f.info.timestamp;
        return last;
    }

    // Media milliseconds per wall millisecond over about `seconds` of video frames.
    double MeasureRate(double seconds) {
        // Audio frames are skipped, and timing starts at the first video frame.
        auto first = client_.StreamFrame();
        while (first && !first->IsVideo()) first = client_.StreamFrame();
        EXPECT_TRUE(first);
        if (!first) return 0;
        Clock::time_point start = Clock::now();
        uint32_t last = first->info.timestamp;
        Clock::time_point lastAt = start;
        // Reading stops after about `seconds`, or early if no frame comes within 3000 ms.
        while (Seconds(Clock::now() - start) < seconds) {
            auto frame = client_.StreamFrame(3000);
            if (!frame) break;
            if (!frame->IsVideo()) continue;
            last = frame->info.timestamp;
            lastAt = Clock::now();
        }
        // This gives media seconds over wall seconds. 1500 ms of timestamps over 1.5 s of wall
        // time gives 1.0, which is real time.
        return (last - first->info.timestamp) / 1000.0 / Seconds(lastAt - start);
    }

    int SpeedReply(const OutgoingMessage& request) {
        EXPECT_TRUE(SendMessage(client_.command, request));
        ReceivedMessage reply = client_.ReadCommand(5000);
        EXPECT_EQ(reply.status, ReceiveStatus::Message);
        // A speed request is answered with the request's own type, read back from its built bytes,
        // and a header-only reply whose value is the new level.
        EXPECT_EQ(reply.header.type, ReadHeader(request.bytes.data()).type);
        EXPECT_EQ(reply.header.length, 12);
        return reply.header.value;
    }
};

}  // namespace

TEST_F(Playback, FramesCarryTheirFieldsAndTimestampsAdvanceInRealTime) {
    ASSERT_TRUE(SendMessage(client_.command, BuildPlay(kH264Name)));
    auto first = client_.StreamFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header.type, MSG_STREAM_FRAME);
    EXPECT_GE(first->info.timestamp, kTimestampBaseMs);  // never 0
    bool sawVideo = false, sawAudio = false;
    for (int i = 0; i < 10; ++i) {
        auto frame = client_.StreamFrame();
        ASSERT_TRUE(frame);
        if (frame->IsVideo()) {
            EXPECT_EQ(frame->info.codec, CODEC_H264);
            EXPECT_EQ(frame->info.width, 320);
            EXPECT_EQ(frame->info.height, 240);
            sawVideo = true;
        } else {
            EXPECT_EQ(frame->info.frameKind, FRAME_AUDIO);
            EXPECT_EQ(frame->info.codec, kCodecAac);
            EXPECT_EQ(frame->info.sampleRate, 48000u);
            sawAudio = true;
        }
    }
    EXPECT_TRUE(sawVideo && sawAudio);
    // Real-time pacing should land the rate between 0.7 and 1.4.
    double rate = MeasureRate(1.5);
    EXPECT_GT(rate, 0.7);
    EXPECT_LT(rate, 1.4);
}

TEST_F(Playback, PauseHoldsTheStreamAndASecondPauseResumesWhereItStopped) {
    uint32_t last = PlayAndPause(kH264Name);
    // No frame may arrive during 700 ms of pause. The second pause then resumes the stream.
    EXPECT_FALSE(client_.StreamFrame(700)) << "frames arrived while paused";
    ASSERT_TRUE(SendMessage(client_.command, BuildPause()));
    auto resumed = client_.StreamFrame();
    ASSERT_TRUE(resumed);
    EXPECT_GE(resumed->info.timestamp, last);
    EXPECT_LE(resumed->info.timestamp, last + 100);  // the next frame, not one a pause later
}

TEST_F(Playback, SeekLandsOnTheKeyFrameAtOrBeforeThePosition) {
    struct Case {
        const char* name;
        int32_t position;
        uint32_t keyFrameMs;
    } cases[] = {
        {kH264Name, 3, 2000},  {kH264Name, 4, 4000}, {kH264Name, 1, 0},
        {kH264Name, 99, 4000}, {kH265Name, 1, 1000}, {kH265Name, 2, 2000},
    };
    for (const Case& c : cases) {
        // Each case starts paused, so the frame after the seek and the resuming pause is the key
        // frame it landed on.
        PlayAndPause(c.name);
        ASSERT_TRUE(SendMessage(client_.command, BuildSeek(c.position)));
        ASSERT_TRUE(SendMessage(client_.command, BuildPause()));
        auto frame = client_.StreamFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->info.frameKind, FRAME_VIDEO_KEY) << c.name << " at " << c.position;
        EXPECT_EQ(frame->info.timestamp, kTimestampBaseMs + c.keyFrameMs)
            << c.name << " at " << c.position;
        // Stopping and draining keeps one case's frames out of the next case.
        ASSERT_TRUE(SendMessage(client_.command, BuildStop()));
        client_.DrainStream(300);
    }
}

TEST_F(Playback, SpeedRepliesStepThroughTheLevelsAndPlayResetsThem) {
    ASSERT_TRUE(SendMessage(client_.command, BuildPlay(kH264Name)));
    // The level rises by one per fast request and stops at 3. It falls one per slow request and
    // stops at -3.
    for (int expected : {1, 2, 3, 3}) EXPECT_EQ(SpeedReply(BuildFastPlay()), expected);
    for (int expected : {2, 1, 0, -1, -2, -3, -3}) EXPECT_EQ(SpeedReply(BuildSlowPlay()), expected);
    // A new play resets the level to 0, so the next fast request gives 1. A stop does the same, so
    // a slow request then gives -1.
    ASSERT_TRUE(SendMessage(client_.command, BuildPlay(kH264Name)));
    EXPECT_EQ(SpeedReply(BuildFastPlay()), 1);
    ASSERT_TRUE(SendMessage(client_.command, BuildStop()));
    EXPECT_EQ(SpeedReply(BuildSlowPlay()), -1);
}

TEST_F(Playback, FastestLevelSendsOnlyKeyFramesInLessTime) {
    PlayAndPause(kH264Name);
    // Three fast steps reach the top level, 3.
    for (int i = 0; i < 3; ++i) SpeedReply(BuildFastPlay());
    ASSERT_TRUE(SendMessage(client_.command, BuildPause()));
    Clock::time_point start = Clock::now();
    std::vector<ReceivedFrame> frames = client_.DrainStream(1500);
    // The 1.5 s passed to the drain is taken off the measured time, leaving the time spent
    // sending.
    double wall = Seconds(Clock::now() - start) - 1.5;
    ASSERT_GE(frames.size(), 2u);  // the key frames at 2 s and 4 s
    for (const ReceivedFrame& f : frames) EXPECT_EQ(f.info.frameKind, FRAME_VIDEO_KEY);
    double media = (frames.back().info.timestamp - frames.front().info.timestamp) / 1000.0;
    EXPECT_LT(wall, media / 2);  // eight times as fast, with room to spare
}

TEST_F(Playback, SlowerLevelsStretchThePacing) {
    ASSERT_TRUE(SendMessage(client_.command, BuildPlay(kH264Name)));
    EXPECT_EQ(SpeedReply(BuildSlowPlay()), -1);
    EXPECT_EQ(SpeedReply(BuildSlowPlay()), -2);
    // Level -2 should run at about a quarter of real time, so the rate must fall between 0.12 and
    // 0.5.
    double rate = MeasureRate(1.5);
    EXPECT_GT(rate, 0.12);
    EXPECT_LT(rate, 0.5);  // a quarter of real time
}

TEST_F(Playback, StopEndsTheStream) {
    ASSERT_TRUE(SendMessage(client_.command, BuildPlay(kH264Name)));
    ASSERT_TRUE(client_.StreamFrame());
    ASSERT_TRUE(SendMessage(client_.command, BuildStop()));
    // Frames already sent before the stop are drained. After that, none may come for 700 ms.
    client_.DrainStream(300);
    EXPECT_FALSE(client_.StreamFrame(700));
}

TEST_F(Playback, APictureIsOneFrameHoldingTheFile) {
    ASSERT_TRUE(SendMessage(client_.command, BuildPlay(kJpegName)));
    auto frame = client_.StreamFrame();
    ASSERT_TRUE(frame);
    // A picture is one key frame with the JPEG codec and the file's exact bytes, and nothing
    // follows it.
    EXPECT_EQ(frame->info.frameKind, FRAME_VIDEO_KEY);
    EXPECT_EQ(frame->info.codec, kCodecJpeg);
    EXPECT_EQ(frame->payload, testing_support::ReadFileBytes(JpegFixture()));
    EXPECT_FALSE(client_.StreamFrame(500));
}

TEST_F(Playback, NamesNotInTheListPlayNothing) {
    std::string listed = kH264Name;
    for (std::string name :
         {std::string("../") + listed, listed + "/../x", listed + " ", listed.substr(0, 40),
          std::string("/etc/passwd"), std::string("2030-05-06 10-00-00 clip.mp4")}) {
        ASSERT_TRUE(SendMessage(client_.command, BuildPlay(name)));
        EXPECT_FALSE(client_.StreamFrame(400)) << name;
    }
}
