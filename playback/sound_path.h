// The sound of the stream: audio frames decoded and written to an output as they arrive, beside
// the pictures, which are shown as they arrive. The device paces both by the recording's times,
// so the output's own latency is the only offset between sound and picture; it is kept small and
// bounded (a backlog beyond kLatencyCeilingUs is dropped). Sound plays only at the normal speed
// level, and nothing of a recording is heard after a Stop, a seek or a Pause that came before it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "link/protocol.h"
#include "playback/audio_decoder.h"
#include "playback/audio_output.h"

class SoundPath {
public:
    // A backlog above this at the output when a frame arrives (after a stall of the network or
    // of the machine, or with a sound card slower than the device's clock) would keep the sound
    // late from then on: frames are dropped until it is back below.
    static constexpr int64_t kLatencyCeilingUs = 100'000;
    // After a seek, frames continuing the old position this far are still the old stream's.
    static constexpr uint32_t kSeekContinuationMs = 1000;
    // The volume until the front end sets one: moderate, never a blast.
    static constexpr float kDefaultVolume = 0.5f;

    struct Stats {
        std::atomic<int64_t> decoded{0};        // frames decoded and written
        std::atomic<int64_t> broken{0};         // frames that did not decode, dropped
        std::atomic<int64_t> discarded{0};      // frames not played: speed, stop, seek, pause
        std::atomic<int64_t> overflowed{0};     // frames dropped to keep the latency bounded
        std::atomic<int64_t> formatChanges{0};  // outputs opened
    };

    // output may be null (no sound, as in the command line); it must outlive the path.
    void SetOutput(IAudioOutput* output);

    // On the stream thread: one audio frame (its body, kind FRAME_AUDIO). speedLevel and playing
    // are the core's state as the frame arrives.
    void OnAudioFrame(const uint8_t* body, size_t bodyLength, const MediaFrameInfo& info,
                      int32_t speedLevel, bool playing);

    // On the window's thread, from the playback handlers.
    void OnPlay();
    void OnStop();
    void OnPauseToggled();
    void OnSeek();
    void SetVolume(float volume);
    void SetMuted(bool muted);

    bool Muted() const { return muted_; }
    float Volume() const { return volume_; }
    const Stats& Statistics() const { return stats_; }
    // The timestamp of the last frame let through to the output.
    uint32_t LastPlayedTimestampMs() const { return lastTimestampMs_; }
    static bool PlaysAtSpeed(int32_t speedLevel) { return speedLevel == 0; }

private:
    bool Accept(const MediaFrameInfo& info, int32_t speedLevel, bool playing);
    void FlushLocked();
    void ApplyVolumeLocked();
    void Play(std::span<const uint8_t> payload, const MediaFrameInfo& info);

    std::mutex mutex_;  // the handlers' state against the stream thread
    IAudioOutput* output_ = nullptr;
    bool opened_ = false;  // the output took the format below
    AudioFormat decodedFormat_{};
    AudioFormat outputFormat_{};
    AudioDecoder decoder_;

    bool paused_ = false;
    bool seeking_ = false;
    uint32_t seekFromMs_ = 0;
    std::atomic<uint32_t> lastTimestampMs_{0};
    int32_t lastSpeedLevel_ = 0;
    std::atomic<bool> muted_{false};
    std::atomic<float> volume_{kDefaultVolume};
    Stats stats_;
};
