// Where the playback core sends decoded sound: an output of the front end's choosing (a sound
// card in the window, a recorder in the tests, none in the command line). Samples are always
// signed 16-bit, interleaved.
#pragma once

#include <cstdint>
#include <span>

struct AudioFormat {
    int sampleRate = 0;
    int channels = 0;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// Called from the stream thread (Open, Write, Latency, Flush, Pause) and from the window's thread
// (SetVolume, Flush, Pause); implementations keep these calls short and thread-safe.
class IAudioOutput {
public:
    virtual ~IAudioOutput() = default;
    // Prepares the output for `format`. An output may change the format to one it takes (the
    // samples are then converted to it). False: the output plays nothing (no device).
    virtual bool Open(AudioFormat& format) = 0;
    // Queues samples (whole frames of `channels` samples) to be heard after what is queued.
    virtual void Write(std::span<const int16_t> samples) = 0;
    // Microseconds from now until a sample written now leaves the output.
    virtual int64_t LatencyUs() const = 0;
    // Pause keeps the queue and holds playing; resume plays on from it.
    virtual void Pause(bool paused) = 0;
    // Drops every queued sample.
    virtual void Flush() = 0;
    // 0 silent, 1 full scale (a linear factor).
    virtual void SetVolume(float volume) = 0;
};
