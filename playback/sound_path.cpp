#include "playback/sound_path.h"

void SoundPath::SetOutput(IAudioOutput* output) {
    std::lock_guard lock(mutex_);
    output_ = output;
    opened_ = false;
    decodedFormat_ = {};
    ApplyVolumeLocked();
}

void SoundPath::OnAudioFrame(const uint8_t* body, size_t bodyLength, const MediaFrameInfo& info,
                             int32_t speedLevel, bool playing) {
    std::lock_guard lock(mutex_);
    if (output_ == nullptr) return;
    if (!Accept(info, speedLevel, playing)) {
        ++stats_.discarded;
        return;
    }
    if (output_->LatencyUs() > kLatencyCeilingUs) {
        ++stats_.overflowed;
        return;
    }
    Play(MediaFramePayload(body, bodyLength), info);
}

// Whether a frame is to be heard: at the normal speed, while a recording plays and is not
// paused, and not left over from before a seek. A change of speed drops what is queued.
bool SoundPath::Accept(const MediaFrameInfo& info, int32_t speedLevel, bool playing) {
    if (speedLevel != lastSpeedLevel_) {
        lastSpeedLevel_ = speedLevel;
        FlushLocked();
    }
    if (!PlaysAtSpeed(speedLevel) || !playing || paused_) return false;
    if (seeking_) {
        // The old stream goes on from where it was; the new one starts elsewhere.
        const bool continuesOld =
            info.timestamp > seekFromMs_ && info.timestamp <= seekFromMs_ + kSeekContinuationMs;
        if (continuesOld) return false;
        seeking_ = false;
    }
    lastTimestampMs_ = info.timestamp;
    return true;
}

void SoundPath::Play(std::span<const uint8_t> payload, const MediaFrameInfo& info) {
    const bool decoded = decoder_.Decode(info.codec, info.sampleRate, payload, [&](AudioFormat f) {
        if (!opened_ || f != decodedFormat_) {
            decodedFormat_ = f;
            outputFormat_ = f;
            opened_ = output_->Open(outputFormat_);
            ++stats_.formatChanges;
        }
        if (opened_) output_->Write(decoder_.Convert(outputFormat_));
    });
    ++(decoded ? stats_.decoded : stats_.broken);
}

void SoundPath::OnPlay() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    seeking_ = false;
    lastSpeedLevel_ = 0;
    FlushLocked();
    if (output_ != nullptr) output_->Pause(false);
}

void SoundPath::OnStop() {
    OnPlay();  // the same clean state; frames after a Stop are discarded as not playing
}

void SoundPath::OnPauseToggled() {
    std::lock_guard lock(mutex_);
    paused_ = !paused_;
    if (output_ == nullptr) return;
    // Sound still queued belongs to pictures already shown: it goes, as they have.
    if (paused_) FlushLocked();
    output_->Pause(paused_);
}

void SoundPath::OnSeek() {
    std::lock_guard lock(mutex_);
    seeking_ = true;
    seekFromMs_ = lastTimestampMs_;
    FlushLocked();
}

void SoundPath::SetVolume(float volume) {
    std::lock_guard lock(mutex_);
    volume_ = volume;
    ApplyVolumeLocked();
}

void SoundPath::SetMuted(bool muted) {
    std::lock_guard lock(mutex_);
    muted_ = muted;
    ApplyVolumeLocked();
}

void SoundPath::FlushLocked() {
    if (output_ != nullptr) output_->Flush();
}

// A muted path keeps writing at volume 0, so unmuting is heard at once and in step.
void SoundPath::ApplyVolumeLocked() {
    if (output_ != nullptr) output_->SetVolume(muted_ ? 0.0f : volume_.load());
}
