// What the sound tests share: recordings with a tone in each audio codec the device sends, and
// an audio output that records what reaches it.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "playback/audio_output.h"
#include "playback/sound_path.h"
#include "sim_fixture.h"

//   10:00:00, 6 s: H.264 with AAC mono 48 kHz (mp4)
//   11:00:00, 3 s: H.265 with G.711 A-law 8 kHz (mkv)
//   13:00:00, 6 s: H.264 with G.711 µ-law 8 kHz, a key frame every second (mkv)
inline const char* kMulawName = "2030-05-06 13:00:00 - 2030-05-06 13:00:06 H264";

inline std::filesystem::path MulawFixture() {
    return testing_support::Fixture(
        "sim_h264_mulaw.mkv",
        "-f lavfi -i testsrc2=s=320x240:r=25:d=6 -f lavfi -i sine=f=1000:r=8000:d=6 "
        "-c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 "
        "-pix_fmt yuv420p -c:a pcm_mulaw -ac 1 -shortest");
}

inline std::filesystem::path SoundRecordings() {
    static const std::filesystem::path dir = SharedRecordingsFolder(
        "sound-recordings", {{H264Fixture(), "2030-05-06 10-00-00 clip.mp4"},
                             {H265Fixture(), "2030-05-06 11-00-00 clip.mkv"},
                             {MulawFixture(), "2030-05-06 13-00-00 clip.mkv"}});
    return dir;
}

// Keeps every sample written and counts the other calls. With a path set, each write also notes
// the timestamp of the frame it came from.
class RecordingAudioOutput : public IAudioOutput {
public:
    bool Open(AudioFormat& format) override {
        std::lock_guard lock(mutex_);
        formats_.push_back(format);
        return true;
    }
    void Write(std::span<const int16_t> samples) override {
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), samples.begin(), samples.end());
        if (path != nullptr) timestamps_.push_back(path->LastPlayedTimestampMs());
    }
    int64_t LatencyUs() const override { return 0; }
    void Pause(bool paused) override {
        std::lock_guard lock(mutex_);
        paused_ = paused;
    }
    void Flush() override {
        std::lock_guard lock(mutex_);
        ++flushes_;
    }
    void SetVolume(float volume) override {
        std::lock_guard lock(mutex_);
        volume_ = volume;
    }

    std::vector<int16_t> Samples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    size_t SampleCount() {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    std::vector<uint32_t> Timestamps() {
        std::lock_guard lock(mutex_);
        return timestamps_;
    }
    std::vector<AudioFormat> Formats() {
        std::lock_guard lock(mutex_);
        return formats_;
    }
    int Flushes() {
        std::lock_guard lock(mutex_);
        return flushes_;
    }
    bool Paused() {
        std::lock_guard lock(mutex_);
        return paused_;
    }
    float Volume() {
        std::lock_guard lock(mutex_);
        return volume_;
    }

    const SoundPath* path = nullptr;

private:
    std::mutex mutex_;
    std::vector<int16_t> samples_;
    std::vector<uint32_t> timestamps_;
    std::vector<AudioFormat> formats_;
    int flushes_ = 0;
    bool paused_ = false;
    float volume_ = -1;
};
