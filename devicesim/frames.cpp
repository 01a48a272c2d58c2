/*
 * Turns media packets into frame messages and paces their sending. BuildMediaFrameMessage and
 * BuildPictureFrameMessage fill a MediaFrameInfo and pass it to FrameMessage, which writes the
 * header, the media frame header and the payload into one buffer. PolicyForLevel turns a speed
 * level into a rate ratio and a frame filter. PlaybackClock, anchored on one packet, maps each
 * later packet's media time to a wall-clock time through that ratio.
 */
#include "devicesim/frames.h"

#include <algorithm>

uint16_t CodecNumber(const MediaStreamInfo& info, MediaKind kind) {
    if (kind == MediaKind::Video)
        return info.videoCodec == VideoCodec::H265 ? CODEC_H265 : CODEC_H264;
    // Any audio codec other than the two G.711 kinds is numbered as AAC.
    switch (info.audioCodec) {
        case AudioCodec::G711A:
            return CODEC_G711A;
        case AudioCodec::G711U:
            return CODEC_G711U;
        default:
            return kCodecAac;
    }
}

namespace {

std::vector<uint8_t> FrameMessage(MessageType type, const MediaFrameInfo& info,
                                  std::span<const uint8_t> payload) {
    // The header's length field is the whole message size, counting both headers and the payload.
    std::vector<uint8_t> message(kHeaderSize + kMediaFrameHeaderSize + payload.size());
    WriteHeader(message.data(), MessageHeader{type, static_cast<int32_t>(message.size()), 0});
    WriteMediaFrameHeader(message.data() + kHeaderSize, info, payload.size());
    std::copy(payload.begin(), payload.end(),
              message.begin() + kHeaderSize + kMediaFrameHeaderSize);
    return message;
}

}  // namespace

std::vector<uint8_t> BuildMediaFrameMessage(MessageType type, const MediaPacket& packet,
                                            const MediaStreamInfo& info) {
    MediaFrameInfo frame;
    frame.codec = CodecNumber(info, packet.kind);
    // A packet at 2500 ms carries 3500. A time of minus kTimestampBaseMs wraps back to 0 in
    // unsigned arithmetic.
    frame.timestamp = kTimestampBaseMs + static_cast<uint32_t>(packet.timestampMs);
    if (packet.kind == MediaKind::Video) {
        frame.frameKind = packet.keyFrame ? FRAME_VIDEO_KEY : FRAME_VIDEO;
        frame.width = static_cast<uint16_t>(info.width);
        frame.height = static_cast<uint16_t>(info.height);
    } else {
        frame.frameKind = FRAME_AUDIO;
        frame.sampleRate = static_cast<uint32_t>(info.sampleRate);
    }
    return FrameMessage(type, frame, packet.data);
}

std::vector<uint8_t> BuildPictureFrameMessage(const MediaPacket& picture) {
    MediaFrameInfo frame;
    frame.frameKind = FRAME_VIDEO_KEY;
    frame.codec = kCodecJpeg;
    frame.timestamp = kTimestampBaseMs;
    return FrameMessage(MSG_STREAM_FRAME, frame, picture.data);
}

SpeedPolicy PolicyForLevel(int level) {
    level = std::clamp(level, kMinSpeedLevel, kMaxSpeedLevel);
    SpeedPolicy policy;
    if (level > 0) {
        // Level 2 gives numerator 4. Level 3 gives numerator 8 with key frames only and no audio.
        // Level -2 gives denominator 4. Out-of-range levels are clamped first, so 7 acts as 3.
        policy.numerator = 1 << level;
        policy.keyFramesOnly = level == kMaxSpeedLevel;
        policy.audio = !policy.keyFramesOnly;
    } else if (level < 0) {
        policy.denominator = 1 << -level;
    }
    return policy;
}

int StepSpeedLevel(int level, bool faster) {
    return std::clamp(level + (faster ? 1 : -1), kMinSpeedLevel, kMaxSpeedLevel);
}

void PlaybackClock::Anchor(Clock::time_point wall, int64_t mediaMs, const SpeedPolicy& policy) {
    anchored_ = true;
    wall_ = wall;
    mediaMs_ = mediaMs;
    policy_ = policy;
}

PlaybackClock::Clock::time_point PlaybackClock::DueTime(int64_t mediaMs) const {
    // Frames earlier than the anchor are due at once. Example: anchored at 1000 ms with numerator
    // 4, a packet at 3000 ms is due 2000*1000/4 = 500000 µs after the anchor.
    int64_t mediaDelta = std::max<int64_t>(0, mediaMs - mediaMs_);
    auto wallDelta =
        std::chrono::microseconds(mediaDelta * 1000 * policy_.denominator / policy_.numerator);
    return wall_ + wallDelta;
}
