// Which decoded pictures are drawn at normal speed when the stream thread falls behind, and that
// a stream at the device's own pace keeps being drawn whatever its clock does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "playback/late_pictures.h"

namespace {

struct Frame {
    uint32_t timestamp;
    int64_t arrival;
    int64_t decoded;
    int32_t level = 0;
    bool hasPicture = true;
};

// The device sends a frame every 40 ms from 1000 ms on; the receiver decodes each in 10 ms, but
// frame 1 takes 400 ms, so the frames after it wait in the connection until it catches up.
std::vector<Frame> StallThenBacklog() {
    std::vector<Frame> frames;
    int64_t decoded = 0;
    for (int k = 0; k < 16; ++k) {
        const int64_t sent = 1000 + 40 * k;
        const int64_t arrival = std::max(sent, decoded);
        decoded = arrival + (k == 1 ? 400 : 10);
        frames.push_back({static_cast<uint32_t>(40 * k), arrival, decoded});
    }
    return frames;
}

TEST(LatePictures, DrawnOnlyWhenNotLateByMoreThanAFrame) {
    struct Case {
        const char* what;
        std::vector<Frame> frames;
        const char* drawn;  // one mark per frame
    } cases[] = {
        {"on time",
         {{0, 1000, 1025}, {40, 1040, 1065}, {80, 1080, 1105}, {120, 1120, 1145}},
         "xxxx"},
        {"one frame late is drawn, a little more is not",
         {{0, 1000, 1075}, {40, 1080, 1115}, {80, 1125, 1135}},
         "xx."},
        {"far behind: the slow picture is drawn, the frames queued behind it are not until caught "
         "up",
         StallThenBacklog(), "xx...........xxx"},
        {"a slow start: the first picture is drawn however late, then only frames on time",
         {{0, 1000, 1230, 0, false}, {40, 1230, 1240}, {80, 1240, 1250}, {120, 1250, 1260}},
         "xx.."},
        {"paused: the first frame after the wait is on time",
         {{0, 1000, 1010}, {40, 1040, 1050}, {80, 6000, 6010}, {120, 6040, 6050}},
         "xxxx"},
        {"seek back", {{5000, 1000, 1010}, {5040, 1040, 1050}, {0, 1060, 1070}}, "xxx"},
        {"seek forward", {{0, 1000, 1010}, {40, 1040, 1050}, {60000, 1060, 1070}}, "xxx"},
        {"timestamps that wrap",
         {{0xffffffd8u, 1000, 1010}, {0, 1040, 1195}, {40, 1200, 1210}},
         "xx."},
        {"other speeds draw late pictures; back at level 0 the clock starts afresh",
         {{0, 1000, 1010, 1}, {40, 1040, 2000, 1}, {80, 2000, 2900, -2}, {120, 2900, 2910, 0}},
         "xxxx"},
    };
    for (const Case& c : cases) {
        LatePictureRule rule;
        std::string drawn;
        int64_t idleSince = 0;
        for (const Frame& f : c.frames) {
            const FrameTimes times{f.timestamp, f.arrival, f.arrival - idleSince, f.decoded};
            drawn += rule.ShouldDraw(times, f.level, f.hasPicture) ? 'x' : '.';
            idleSince = f.decoded;
        }
        EXPECT_EQ(drawn, c.drawn) << c.what;
    }
}

// ---- Simulated streams: 30 minutes of 25 frames a second through the rule. ----

// A device and a receiver. The device sends frame k when its own clock reaches k intervals; that
// clock runs `ppm` slow (negative: fast) against the receiver's. Each frame is delayed on the way
// by up to `jitterMs`, in order (one connection). The receiver takes a frame when it is there and
// the one before is done, decodes it in `decodeMs` and, when the rule says so, draws it in
// `drawMs` more.
struct SimulatedStream {
    const char* what;
    double ppm = 0;
    double jitterMs = 0;
    double decodeMs = 8;
    double drawMs = 4;
    bool constantTimestamps = false;  // every frame carries one timestamp
    int receiverStallAt = -1;         // this frame takes receiverStallMs more (a real backlog)
    double receiverStallMs = 0;
    int devicePauseAt = -1;    // the device sends nothing for devicePauseMs before this frame, its
    double devicePauseMs = 0;  // clock stopped
    // What must hold.
    double leastDrawn = 1;         // of all frames
    int longestUndrawn = 0;        // frames in a row
    int mostDrawnWhileBehind = 0;  // pictures drawn while frames were queued behind an interval
};

struct Outcome {
    int frames = 0;
    int drawn = 0;
    int longestUndrawn = 0;
    int drawnWhileBehind = 0;
    double mostBehindMs = 0;  // the longest a frame waited in the connection
    double behindAtEndMs = 0;
};

constexpr double kIntervalMs = 40;
constexpr int kFrames = 30 * 60 * 25;

Outcome Simulate(const SimulatedStream& s) {
    LatePictureRule rule;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(0, s.jitterMs);
    Outcome out;
    const double startMs = 1'000'000;
    double reachedMs = 0, doneMs = startMs;
    int undrawn = 0;
    for (int k = 0; k < kFrames; ++k) {
        const double pausedMs = s.devicePauseAt >= 0 && k >= s.devicePauseAt ? s.devicePauseMs : 0;
        const double sentMs = startMs + k * kIntervalMs * (1 + s.ppm * 1e-6) + pausedMs;
        reachedMs = std::max(reachedMs, sentMs + jitter(random));
        const double arrivalMs = std::max(reachedMs, doneMs);
        const double decodedMs =
            arrivalMs + s.decodeMs + (k == s.receiverStallAt ? s.receiverStallMs : 0);
        const uint32_t timestamp = s.constantTimestamps ? 12345u : static_cast<uint32_t>(k * 40);
        const FrameTimes times{timestamp, static_cast<int64_t>(std::floor(arrivalMs)),
                               static_cast<int64_t>(std::floor(arrivalMs - doneMs)),
                               static_cast<int64_t>(std::floor(decodedMs))};
        const bool drawn = rule.ShouldDraw(times, 0);
        doneMs = decodedMs + (drawn ? s.drawMs : 0);

        const double behindMs = arrivalMs - reachedMs;
        out.mostBehindMs = std::max(out.mostBehindMs, behindMs);
        out.behindAtEndMs = behindMs;
        ++out.frames;
        if (drawn) {
            ++out.drawn;
            if (behindMs > kIntervalMs) ++out.drawnWhileBehind;
            undrawn = 0;
        } else {
            out.longestUndrawn = std::max(out.longestUndrawn, ++undrawn);
        }
    }
    return out;
}

TEST(LatePictures, SimulatedStreams) {
    const SimulatedStream streams[] = {
        {.what = "device clock 30 ppm slow", .ppm = 30, .leastDrawn = 1, .longestUndrawn = 0},
        {.what = "device clock 100 ppm slow", .ppm = 100, .leastDrawn = 1, .longestUndrawn = 0},
        {.what = "device clock 1000 ppm slow", .ppm = 1000, .leastDrawn = 1, .longestUndrawn = 0},
        {.what = "device clock 100 ppm fast", .ppm = -100, .leastDrawn = 1, .longestUndrawn = 0},
        {.what = "device clock 1000 ppm fast", .ppm = -1000, .leastDrawn = 1, .longestUndrawn = 0},
        {.what = "30 ms of jitter on the way, clock 30 ppm slow",
         .ppm = 30,
         .jitterMs = 30,
         .leastDrawn = 1,
         .longestUndrawn = 0},
        {.what = "35 ms of jitter, a slow picture (30 ms), clock 100 ppm slow",
         .ppm = 100,
         .jitterMs = 35,
         .decodeMs = 30,
         .drawMs = 5,
         .leastDrawn = 0.99,
         .longestUndrawn = 2},
        {.what = "every frame with the same timestamp",
         .constantTimestamps = true,
         .leastDrawn = 1,
         .longestUndrawn = 0},
        {.what = "the device pauses 5 s, then goes on",
         .ppm = 100,
         .devicePauseAt = 20000,
         .devicePauseMs = 5000,
         .leastDrawn = 1,
         .longestUndrawn = 0},
        // 3 s of frames queue while one frame takes 3 s; dropping them (8 ms each instead of 28)
        // catches up in about 95 frames, with a picture a second meanwhile.
        {.what = "a real backlog: dropped, then caught up",
         .ppm = 30,
         .drawMs = 20,
         .receiverStallAt = 20000,
         .receiverStallMs = 3000,
         .leastDrawn = 0.99,
         .longestUndrawn = 100,
         .mostDrawnWhileBehind = 4},
        // 20 s of frames queued: while the receiver works through them (about 5 s), a picture
        // at least every second (125 frames at 8 ms), so the picture does not stand still.
        {.what = "a long backlog: a picture a second while catching up",
         .drawMs = 20,
         .receiverStallAt = 20000,
         .receiverStallMs = 20000,
         .leastDrawn = 0.98,
         .longestUndrawn = 130,
         .mostDrawnWhileBehind = 6},
        // Drawing every picture (30 + 20 ms) takes longer than the interval: drawing about half
        // keeps the receiver within a few frames of the device.
        {.what = "a receiver too slow to draw every picture",
         .decodeMs = 30,
         .drawMs = 20,
         .leastDrawn = 0.4,
         .longestUndrawn = 4,
         .mostDrawnWhileBehind = kFrames},
    };
    for (const SimulatedStream& s : streams) {
        SCOPED_TRACE(s.what);
        const Outcome out = Simulate(s);
        const double drawn = static_cast<double>(out.drawn) / out.frames;
        EXPECT_GE(drawn, s.leastDrawn);
        EXPECT_LE(out.longestUndrawn, s.longestUndrawn);
        EXPECT_LE(out.drawnWhileBehind, s.mostDrawnWhileBehind);
        // The receiver keeps up with the device.
        EXPECT_LE(out.behindAtEndMs, 3 * kIntervalMs);
        if (s.receiverStallAt < 0) {
            EXPECT_LE(out.mostBehindMs, 3 * kIntervalMs);
        }
        std::printf(
            "%-62s drawn %6.2f %%, longest undrawn %3d, drawn behind %5d, most behind %5.0f ms\n",
            s.what, 100 * drawn, out.longestUndrawn, out.drawnWhileBehind, out.mostBehindMs);
    }
}

}  // namespace
