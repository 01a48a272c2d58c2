#include "playback/late_pictures.h"

bool LatePictureRule::ShouldDraw(uint32_t timestampMs, int64_t arrivalMs, int64_t decodedMs,
                                 int32_t speedLevel, bool hasPicture) {
    if (speedLevel != 0) {
        hasReference_ = false;  // frames come at another pace; start afresh back at level 0
        return true;
    }
    if (hasReference_) {
        // Signed difference, so timestamps that wrap around still step forward.
        const int32_t step = static_cast<int32_t>(timestampMs - lastTimestamp_);
        const bool waited = arrivalMs - lastDecoded_ > frameMs_;
        if (step < 0 || waited) hasReference_ = false;
        if (step > 0 && step <= kMaxFrameMs) frameMs_ = step;
    }
    // A frame that came sooner than the reference expects shows the device is further on.
    if (!hasReference_ || arrivalMs < DueMs(timestampMs)) SetReference(timestampMs, arrivalMs);
    lastTimestamp_ = timestampMs;
    lastDecoded_ = decodedMs;
    const bool firstPicture = hasPicture && !pictureSinceReference_;
    pictureSinceReference_ = pictureSinceReference_ || hasPicture;
    return firstPicture || arrivalMs - DueMs(timestampMs) <= frameMs_;
}

void LatePictureRule::SetReference(uint32_t timestampMs, int64_t arrivalMs) {
    if (!hasReference_) pictureSinceReference_ = false;
    hasReference_ = true;
    referenceTimestamp_ = timestampMs;
    referenceArrival_ = arrivalMs;
}

int64_t LatePictureRule::DueMs(uint32_t timestampMs) const {
    return referenceArrival_ + static_cast<int32_t>(timestampMs - referenceTimestamp_);
}
