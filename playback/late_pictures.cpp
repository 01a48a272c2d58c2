#include "playback/late_pictures.h"

#include <algorithm>

bool LatePictureRule::ShouldDraw(const FrameTimes& frame, int32_t speedLevel, bool hasPicture) {
    if (speedLevel != 0) {
        hasReference_ = false;  // frames come at another pace; start afresh back at level 0
        return true;
    }
    const bool draw = Judge(frame, hasPicture);
    if (draw && hasPicture) lastDrawnMs_ = frame.decodedMs;
    return draw;
}

bool LatePictureRule::Judge(const FrameTimes& frame, bool hasPicture) {
    // Signed difference, so timestamps that wrap around still step forward.
    int32_t step = static_cast<int32_t>(frame.timestampMs - lastTimestamp_);
    if (hasReference_ && (step < 0 || frame.waitedMs > frameMs_)) hasReference_ = false;
    lastTimestamp_ = frame.timestampMs;
    if (!hasReference_) {
        hasReference_ = true;
        pictureSinceReference_ = false;
        step = -1;  // no step from the frame before counts
        streamMs_ = 0;
        referenceUs_ = frame.arrivalMs * 1000;
        lastArrivalMs_ = frame.arrivalMs;
    }
    if (step > 0 && step <= kMaxFrameMs) frameMs_ = step;
    if (step > 0) streamMs_ += step;

    const int64_t offsetUs = (frame.arrivalMs - streamMs_) * 1000;
    // Only a frame the receiver waited for shows the device's pace: while frames queue, their
    // offsets grow by the receiver's shortfall, not by the device's clock.
    const int64_t elapsedMs = std::max<int64_t>(frame.arrivalMs - lastArrivalMs_, 0);
    const int64_t riseUs = frame.waitedMs > 0 ? elapsedMs * kRisePerMille : 0;
    referenceUs_ = std::min(referenceUs_ + riseUs, offsetUs);
    lastArrivalMs_ = frame.arrivalMs;

    const bool firstPicture = hasPicture && !pictureSinceReference_;
    pictureSinceReference_ = pictureSinceReference_ || hasPicture;
    const bool onTime = offsetUs - referenceUs_ <= int64_t{frameMs_} * 1000;
    const bool heldTooLong = hasPicture && frame.decodedMs - lastDrawnMs_ >= kLongestHoldMs;
    return firstPicture || onTime || step == 0 || heldTooLong;
}
