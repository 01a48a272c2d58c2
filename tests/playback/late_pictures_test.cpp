// Which decoded pictures are drawn at normal speed when the stream thread falls behind.
#include <gtest/gtest.h>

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
         {{0, 1000, 1075}, {40, 1080, 1115}, {80, 1121, 1131}},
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
        for (const Frame& f : c.frames) {
            drawn += rule.ShouldDraw(f.timestamp, f.arrival, f.decoded, f.level, f.hasPicture)
                         ? 'x'
                         : '.';
        }
        EXPECT_EQ(drawn, c.drawn) << c.what;
    }
}

}  // namespace
