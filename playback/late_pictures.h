// Which decoded pictures are still worth drawing at normal speed. A stream thread that has fallen
// behind (a large picture, a busy machine) finds frames waiting in the connection; drawing each
// of them would show the backlog and never catch up. So the picture of a frame that was late by
// more than a frame interval is decoded (later pictures are predicted from it) but neither scaled
// nor drawn, and the clock, which follows the decoded frames' times, returns to the device's.
//
// "Late" is measured against the device's pace. The device sends each frame at its timestamp, so
// a frame that reached us without delay tells where the device's clock stands on ours: the
// reference is the smallest (arrival - timestamp) seen, and a frame is due at its timestamp plus
// that offset. Its lateness is how long after that the receiver took it from the connection: more
// than a frame interval means its successor was already due, so frames are queued behind it. A
// picture that merely took long to decode is drawn (nothing newer could be shown instead); the
// frames that waited meanwhile are the late ones. The reference is taken afresh when the receiver
// had to wait for a frame (then nothing was queued: after a pause, a stalled device), when the
// timestamps go back (a seek, another recording), and after other speeds.
#pragma once

#include <cstdint>

class LatePictureRule {
public:
    static constexpr int32_t kDefaultFrameMs = 40;  // until two frames give the interval
    static constexpr int32_t kMaxFrameMs = 1000;    // larger steps are jumps, not an interval

    // timestampMs: the frame's time from the device; arrivalMs: when the receiver took the whole
    // frame; decodedMs: now, its picture decoded (both on one steady clock, milliseconds).
    // hasPicture: whether the decoder gave a picture to draw for this frame. True when the
    // picture is to be drawn: always at a speed level other than 0, where the speed's own thinning
    // decides, and for the first picture since the reference was taken afresh, however late: a
    // slow start (the decoder being made) leaves frames queued, and showing something soon
    // matters more than skipping one more scale.
    bool ShouldDraw(uint32_t timestampMs, int64_t arrivalMs, int64_t decodedMs, int32_t speedLevel,
                    bool hasPicture = true);

private:
    void SetReference(uint32_t timestampMs, int64_t arrivalMs);
    int64_t DueMs(uint32_t timestampMs) const;

    bool hasReference_ = false;
    bool pictureSinceReference_ = false;
    uint32_t referenceTimestamp_ = 0;
    int64_t referenceArrival_ = 0;
    uint32_t lastTimestamp_ = 0;
    int64_t lastDecoded_ = 0;
    int32_t frameMs_ = kDefaultFrameMs;
};
