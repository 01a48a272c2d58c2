// Which decoded pictures are still worth drawing at normal speed. A stream thread that has fallen
// behind (a large picture, a busy machine) finds frames waiting in the connection; drawing each
// of them would show the backlog and never catch up. So the picture of a frame that was late by
// more than a frame interval is decoded (later pictures are predicted from it) but neither scaled
// nor drawn, and the clock, which follows the decoded frames' times, returns to the device's.
//
// "Late" is measured against the device's pace as it is, not as its timestamps promise. The
// device sends each frame at its timestamp by its own clock, which runs a little fast or slow
// against ours (tens of ppm, either way), so the offset (arrival - timestamp) of frames that
// reached us without delay drifts slowly. The reference offset follows it: it falls at once to
// any frame that came sooner than expected (the device is further on, or the frames before were
// delayed), and rises towards later frames by at most kRisePerMille of the time passed, far more
// than any clock drifts and far less than a backlog grows (one frame's decoding and drawing time
// in excess of the interval, per frame). It rises only with frames the receiver had to wait for:
// a frame taken straight from the connection was queued, and its offset tells how far behind the
// receiver is, not where the device's clock stands. A frame is due at its timestamp plus the
// reference; its lateness is how long after that the receiver took it from the connection: more
// than a frame interval means its successor was already due, so frames are queued behind it. A
// picture that merely took long to decode is drawn (nothing newer could be shown instead); the
// frames that waited meanwhile are the late ones.
//
// The reference is taken afresh when the receiver had to wait longer than an interval for a
// frame (then nothing was queued: after a pause, a stalled device), when the timestamps go back
// (a seek, another recording), and after other speeds. Frames whose timestamp does not advance
// carry no pace to judge by and are drawn. Whatever the estimate says, a picture is drawn at
// least every kLongestHoldMs, so the picture never stands still for good while the sound and
// the clock go on.
#pragma once

#include <cstdint>

// When the stream thread handled a frame, on one steady clock in milliseconds.
struct FrameTimes {
    uint32_t timestampMs = 0;  // the frame's time from the device
    int64_t arrivalMs = 0;     // when the receiver had taken the whole frame
    // How long the receiver stood idle waiting on the connection since the frame before was
    // judged (its waits before the sound frames in between included).
    int64_t waitedMs = 0;
    int64_t decodedMs = 0;  // now, its picture decoded
};

class LatePictureRule {
public:
    static constexpr int32_t kDefaultFrameMs = 40;  // until two frames give the interval
    static constexpr int32_t kMaxFrameMs = 1000;    // larger steps are jumps, not an interval
    static constexpr int64_t kRisePerMille =
        10;  // 1 %: how fast the reference follows a slow clock
    static constexpr int64_t kLongestHoldMs = 1000;

    // hasPicture: whether the decoder gave a picture to draw for this frame. True when the
    // picture is to be drawn: always at a speed level other than 0, where the speed's own thinning
    // decides, and for the first picture since the reference was taken afresh, however late: a
    // slow start (the decoder being made) leaves frames queued, and showing something soon
    // matters more than skipping one more scale.
    bool ShouldDraw(const FrameTimes& frame, int32_t speedLevel, bool hasPicture = true);

private:
    bool Judge(const FrameTimes& frame, bool hasPicture);

    bool hasReference_ = false;
    bool pictureSinceReference_ = false;
    uint32_t lastTimestamp_ = 0;
    int64_t streamMs_ = 0;     // the timestamps unwrapped, from the reference's first frame
    int64_t referenceUs_ = 0;  // arrival - stream time of a frame on time, microseconds
    int64_t lastArrivalMs_ = 0;
    int64_t lastDrawnMs_ = 0;
    int32_t frameMs_ = kDefaultFrameMs;
};
