// How the simulated device turns a file's packets into media frame messages, and how fast it
// sends them at each speed level.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "link/protocol.h"
#include "media/media_source.h"

// Audio codec number for AAC frames. The client saves every audio codec other than the two
// G.711 numbers (3 and 7) as AAC; 4 is ours.
inline constexpr uint16_t kCodecAac = 4;
// Codec number of a picture played on the stream connection (the client's MJPEG type).
inline constexpr uint16_t kCodecJpeg = 2;

// Frame timestamps are the packet's time in the file plus this, so the first frame of a
// recording never carries 0 (the client reads 0 as "no frame yet").
inline constexpr uint32_t kTimestampBaseMs = 1000;

uint16_t CodecNumber(const MediaStreamInfo& info, MediaKind kind);

// A whole MSG_STREAM_FRAME or MSG_DOWNLOAD_DATA message: header, media frame header, payload.
std::vector<uint8_t> BuildMediaFrameMessage(MessageType type, const MediaPacket& packet,
                                            const MediaStreamInfo& info);
// A picture played on the stream connection: one key frame holding the whole JPEG file.
std::vector<uint8_t> BuildPictureFrameMessage(const MediaPacket& picture);

// Speed levels run from -3 (slowest) to 3 (fastest); 0 is real time. Levels 1 and 2 send every
// frame two and four times as fast (the client draws every 2nd and 4th); level 3 sends only the
// key frames, eight times as fast; levels -1 to -3 stretch the pacing 2, 4 and 8 times.
inline constexpr int kMinSpeedLevel = -3;
inline constexpr int kMaxSpeedLevel = 3;

struct SpeedPolicy {
    int numerator = 1;  // media time advances numerator/denominator times as fast as wall time
    int denominator = 1;
    bool keyFramesOnly = false;
    bool audio = true;
};
SpeedPolicy PolicyForLevel(int level);
int StepSpeedLevel(int level, bool faster);

// Real-time pacing: a packet is due when the wall clock has advanced as far as its media time
// since the anchor, scaled by the speed.
class PlaybackClock {
public:
    using Clock = std::chrono::steady_clock;

    void Anchor(Clock::time_point wall, int64_t mediaMs, const SpeedPolicy& policy);
    bool Anchored() const { return anchored_; }
    void Reset() { anchored_ = false; }
    Clock::time_point DueTime(int64_t mediaMs) const;

private:
    bool anchored_ = false;
    Clock::time_point wall_{};
    int64_t mediaMs_ = 0;
    SpeedPolicy policy_;
};
