// The window's sound output: Qt Multimedia's QAudioSink on the default sound device, fed on a
// thread of its own from a queue the stream thread fills, so a busy window never starves it.
// Without a sound device it plays nothing and says so once in the log.
#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>

#include "playback/audio_output.h"

class CSinkFeeder;

// Samples between the stream thread and the sink's thread.
class CPcmQueue {
public:
    void Push(std::span<const int16_t> samples);
    // Moves up to maxSamples into out; the number moved.
    size_t Take(int16_t* out, size_t maxSamples);
    void Clear();
    size_t Size() const;
    void SetLimit(size_t maxSamples);

private:
    mutable std::mutex mutex_;
    std::deque<int16_t> samples_;
    size_t limit_ = 0;
};

class CQtAudioOutput : public QObject, public IAudioOutput {
    Q_OBJECT

public:
    // The sink always plays this rate (the decoder converts to it): the sound server's own rate,
    // and one that Qt's PulseAudio sink starts reliably at every buffer size.
    static constexpr int kSinkSampleRate = 48000;
    // The sink's own buffer: small, as it is most of the delay of the sound behind the picture.
    static constexpr int kSinkBufferMs = 40;

    explicit CQtAudioOutput(QObject* parent = nullptr);
    ~CQtAudioOutput() override;

    bool Open(AudioFormat& format) override;
    void Write(std::span<const int16_t> samples) override;
    int64_t LatencyUs() const override;
    void Pause(bool paused) override;
    void Flush() override;
    void SetVolume(float volume) override;

private:
    CPcmQueue queue_;
    AudioFormat format_{};
    QThread thread_;
    CSinkFeeder* feeder_ = nullptr;  // lives on thread_
};
