// The stream side of the core: frames from the simulated device decoded with Ortivel and drawn
// into a video area, the thinning at each speed level, the clock, and frames that lie.
#include <gtest/gtest.h>

#include "playback_fixture.h"

namespace {

class CoreStreamTest : public ::testing::Test {
protected:
    std::unique_ptr<DeviceSim> StartQuadrantSim() {
        SimOptions options;
        options.recordings = QuadrantRecordings();
        return StartSim(options, log, QuadrantRecordings());
    }

    MessageLog log;
    RecordingView view;
};

// Play on each codec shows the known picture, scaled to the area, and the clock moves the
// slider and the elapsed time; Pause holds them, Stop clears the playback state.
TEST_F(CoreStreamTest, PlayShowsTheRecordingAndTheClockFollows) {
    auto sim = StartQuadrantSim();
    for (int row : {0, 1}) {
        SCOPED_TRACE(row == 0 ? "H.264" : "H.265");
        RecordingView rowView;
        FakeVideoArea area({400, 300});
        CMirovanCore core(rowView, &area);
        core.StartWorkerThreads();
        core.OnBnClickedConnect("127.0.0.1");
        core.OnBnClickedQuery(0, 0, std::time(nullptr) + 86400 * 365 * 20, 0);
        ASSERT_EQ(rowView.names.size(), 2u);
        rowView.selectedRow = row;
        core.OnBnClickedPlay();

        std::string detail;
        EXPECT_TRUE(WaitFor([&] { return area.presented > 5 && area.ShowsKnownPicture(&detail); }))
            << detail;
        EXPECT_TRUE(WaitFor([&] { return !rowView.Positions().empty(); }));
        EXPECT_EQ(rowView.Positions().front(), 1);
        EXPECT_EQ(rowView.ElapsedTexts().front(), "00:00:01");

        core.OnBnClickedPause();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // frames under way
        const size_t held = rowView.Positions().size();
        const int presented = area.presented;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(rowView.Positions().size(), held);
        EXPECT_EQ(area.presented, presented);

        core.OnBnClickedStop();
        EXPECT_EQ(core.m_nPlayState, 0);
        EXPECT_EQ(core.m_nStartTime, 0u);
        EXPECT_TRUE(rowView.messages.empty());
        core.StopWorkerThreads();
    }
}

// Every frame is decoded; the speed level decides which are drawn: the key frame and every
// second, every fourth or no further frame of each group of 25.
TEST_F(CoreStreamTest, SpeedLevelsThinTheDrawnFrames) {
    auto sim = StartQuadrantSim();
    const auto frames = RecordingFrames(kQuadH264Name);
    ASSERT_EQ(frames.size(), 100u);
    struct Case {
        int32_t level;
        int drawn;
    } cases[] = {{0, 100}, {1, 4 * 13}, {2, 4 * 7}, {3, 4}, {5, 100}};
    for (const Case& c : cases) {
        FakeVideoArea area;
        CMirovanCore core(view, &area);
        core.m_nSpeedLevel = c.level;
        for (auto body : frames) core.DecodeFrame(body.data(), body.size());
        EXPECT_EQ(area.presented, c.drawn) << "level " << c.level;
        EXPECT_TRUE(area.ShowsKnownPicture());
    }
}

// A 3840x2160 H.265 recording at normal speed into a small area: every frame is decoded, pictures
// are drawn, and the clock follows to the last frame's time.
TEST_F(CoreStreamTest, A4kRecordingDrawsAndKeepsTheClock) {
    SimOptions options;
    options.recordings = Quadrant4kRecordings();
    auto sim = StartSim(options, log, Quadrant4kRecordings());
    FakeVideoArea area({819, 512});
    CMirovanCore core(view, &area);
    core.StartWorkerThreads();
    core.OnBnClickedConnect("127.0.0.1");
    core.OnBnClickedQuery(0, 0, std::time(nullptr) + 86400 * 365 * 20, 0);
    ASSERT_EQ(view.names, std::vector<std::string>{kQuad4kName});
    view.selectedRow = 0;
    core.OnBnClickedPlay();

    // Four seconds of frames. Decoding 4K under ThreadSanitizer on a busy machine may take many
    // times that; the bound is only for frames that never come.
    EXPECT_TRUE(WaitFor([&] { return core.VideoFrames() == 100; }, std::chrono::seconds(150)));
    EXPECT_GT(core.PicturesDrawn(), 0);
    std::string detail;
    EXPECT_TRUE(area.ShowsKnownPicture(&detail)) << detail;
    EXPECT_EQ(core.m_nCurTime - core.m_nStartTime, 3960u);
    EXPECT_TRUE(WaitFor([&] { return view.Positions().size() >= 3; }));
    EXPECT_TRUE(view.messages.empty());
    core.OnBnClickedStop();
    core.StopWorkerThreads();
}

// A later frame of another codec gets a decoder of its own; the picture keeps coming.
TEST_F(CoreStreamTest, AnotherCodecRecreatesTheDecoder) {
    auto sim = StartQuadrantSim();
    const auto h264 = RecordingFrames(kQuadH264Name);
    const auto h265 = RecordingFrames(kQuadH265Name);
    FakeVideoArea area;
    CMirovanCore core(view, &area);
    for (auto body : h264) core.DecodeFrame(body.data(), body.size());
    const int afterH264 = area.presented;
    for (auto body : h265) core.DecodeFrame(body.data(), body.size());
    EXPECT_GT(area.presented - afterH264, 90);
    EXPECT_TRUE(area.ShowsKnownPicture());
}

// The decoder stays for the next stream of its codec and for smaller pictures; another codec, or
// a key frame larger than the decoder was made for, gets a new one. The picture keeps coming.
TEST_F(CoreStreamTest, DecoderIsKeptUntilTheCodecChangesOrAKeyFrameOutgrowsIt) {
    using Frames = std::vector<std::vector<uint8_t>>;
    Frames h264, h265, h265Large;
    {
        auto sim = StartQuadrantSim();
        h264 = RecordingFrames(kQuadH264Name);
        h265 = RecordingFrames(kQuadH265Name);
    }
    {
        SimOptions options;
        options.recordings = Quadrant4kRecordings();
        auto sim = StartSim(options, log, Quadrant4kRecordings());
        h265Large = RecordingFrames(kQuad4kName);
        h265Large.resize(std::min<size_t>(h265Large.size(), 25));  // one group of pictures
    }
    struct Step {
        const char* what;
        const Frames& frames;
        int64_t decodersMade;
    } steps[] = {
        {"H.265", h265, 1},
        {"H.265 again", h265, 1},
        {"H.264", h264, 2},
        {"H.265 after H.264", h265, 3},
        {"larger H.265", h265Large, 4},
        {"smaller H.265", h265, 4},
        {"larger H.265 again", h265Large, 4},
    };
    FakeVideoArea area;
    CMirovanCore core(view, &area);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int presented = area.presented;
        for (auto body : step.frames) core.DecodeFrame(body.data(), body.size());
        EXPECT_EQ(core.DecodersMade(), step.decodersMade);
        EXPECT_GT(area.presented - presented, static_cast<int>(step.frames.size()) - 5);
        std::string detail;
        EXPECT_TRUE(area.ShowsKnownPicture(&detail)) << detail;
    }
}

// Frames whose lengths lie are dropped before anything is read from them; audio changes nothing;
// H.264 frames carry their size rounded up to whole macroblock rows.
TEST_F(CoreStreamTest, FramesThatLieAreDropped) {
    auto sim = StartQuadrantSim();
    const auto frames = RecordingFrames(kQuadH264Name);
    FakeVideoArea area;
    CMirovanCore core(view, &area);
    core.m_nPlayState = 1;

    auto lying = [&](uint32_t frameLength, size_t cut) {
        std::vector<uint8_t> body = frames[0];
        PutLe32(body.data() + kOffFrameLength, frameLength);
        PutLe32(body.data() + kOffTimestamp, 4242);
        body.resize(body.size() - cut);
        core.DecodeFrame(body.data(), body.size());
    };
    const uint32_t real = GetLe32(frames[0].data() + kOffFrameLength);
    lying(31, 0);           // shorter than its media info
    lying(real, 1);         // runs past the message by one byte
    lying(0xffffffffu, 0);  // runs far past it
    std::vector<uint8_t> tiny(kMediaFrameHeaderSize - 1, 0);
    core.DecodeFrame(tiny.data(), tiny.size());
    std::vector<uint8_t> audio = frames[0];
    audio[kOffFrameKind] = FRAME_AUDIO;
    core.DecodeFrame(audio.data(), audio.size());
    EXPECT_EQ(core.m_nCurTime, 0u);
    EXPECT_EQ(core.m_nStartTime, 0u);
    EXPECT_EQ(area.presented, 0);

    std::vector<uint8_t> first = frames[0];
    PutLe16(first.data() + kOffWidth, 1920);
    PutLe16(first.data() + kOffHeight, 1080);
    core.DecodeFrame(first.data(), first.size());
    EXPECT_EQ(GetLe16(first.data() + kOffWidth), 1920);
    EXPECT_EQ(GetLe16(first.data() + kOffHeight), 1088);
    EXPECT_EQ(core.m_nStartTime, core.m_nCurTime);
    // The decoder follows the stream's real size and draws from the next frame on.
    std::vector<uint8_t> second = frames[1];
    core.DecodeFrame(second.data(), second.size());
    EXPECT_EQ(area.presented, 1);
    EXPECT_TRUE(area.ShowsKnownPicture());
}

// A connect to another device replaces the stream connection: the receiver drops the old one
// and plays from the new one, whose socket it never closes.
TEST_F(CoreStreamTest, ReconnectTurnsTheReceiverToTheNewStream) {
    auto first = StartQuadrantSim();
    MessageLog secondLog;
    SimOptions options;
    options.recordings = QuadrantRecordings();
    options.bindAddress = "127.0.0.2";
    auto second = StartSim(options, secondLog, QuadrantRecordings());
    FakeVideoArea area;
    CMirovanCore core(view, &area);
    core.StartWorkerThreads();
    core.OnBnClickedConnect("127.0.0.1");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the receiver waits on it
    core.OnBnClickedConnect("127.0.0.2");
    const SocketHandle stream = core.m_sockStream.load();
    core.OnBnClickedQuery(0, 0, std::time(nullptr) + 86400 * 365 * 20, 0);
    view.selectedRow = 0;
    core.OnBnClickedPlay();
    EXPECT_TRUE(WaitFor([&] { return area.presented > 5; }));
    EXPECT_EQ(core.m_sockStream.load(), stream);
    core.StopWorkerThreads();
}

}  // namespace
