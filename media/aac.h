// The MPEG-4 audio sampling-frequency table that ADTS headers and AudioSpecificConfig index.
// Shared by the MP4 writer, the media reader and the benchmarks.
#pragma once

#include <cstdint>

inline constexpr uint32_t kAacSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                 22050, 16000, 12000, 11025, 8000,  7350};

// Index of a sample rate in the table, -1 when it has none.
constexpr int AacFrequencyIndex(uint32_t sampleRate) {
    for (int i = 0; i < 13; ++i)
        if (kAacSampleRates[i] == sampleRate) return i;
    return -1;
}

// Sample rate of a table index, 0 for an index the table does not define.
constexpr uint32_t AacSampleRate(uint32_t index) {
    return index < 13 ? kAacSampleRates[index] : 0;
}
