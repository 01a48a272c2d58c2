// A private PulseAudio server with a null sink, for checking what a program plays: the server
// runs from a folder of its own (its socket, state and log there) and this process's clients
// reach it through PULSE_SERVER; a capture reads the sink's monitor with parec as it plays.
// POSIX only.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class PulseNullSink {
public:
    // Whether pulseaudio and parec are installed (on PATH).
    static bool Installed();

    // Starts the server with `folder` as its home; PULSE_SERVER points this process at it.
    explicit PulseNullSink(const std::filesystem::path& folder);
    ~PulseNullSink();
    PulseNullSink(const PulseNullSink&) = delete;
    PulseNullSink& operator=(const PulseNullSink&) = delete;

    bool Ready() const { return ready_; }
    std::string Log() const;  // the server's log, for a failure message
    const std::filesystem::path& Folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    pid_t server_ = -1;
    bool ready_ = false;
};

// The sink's monitor recorded as mono 16-bit samples; each read notes when it ended, so a
// sample's time at the sink can be told.
class PulseCapture {
public:
    struct Read {
        int64_t endNs;        // steady clock, when the read returned
        size_t totalSamples;  // samples captured up to the end of this read
    };

    PulseCapture(const PulseNullSink& server, int sampleRate);
    ~PulseCapture();
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    void Stop();
    // Waits until `count` samples have come (false if they have not within timeoutMs).
    bool WaitForSamples(size_t count, int timeoutMs);
    std::vector<int16_t> Samples();
    std::vector<Read> Reads();
    int SampleRate() const { return sampleRate_; }

private:
    void ReadLoop();

    int sampleRate_;
    pid_t recorder_ = -1;
    int pipe_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<int16_t> samples_;
    std::vector<Read> reads_;
};

// The main frequency of the samples (of their first two seconds); 0 when no sample is as loud
// as `minimumPeak`.
double ToneFrequency(const std::vector<int16_t>& samples, int sampleRate, int minimumPeak = 200);

}  // namespace testing_support
