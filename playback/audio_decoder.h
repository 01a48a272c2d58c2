// The sound frames of a stream decoded with libavcodec (G.711 A-law and µ-law, AAC in ADTS) and
// converted with libswresample into the signed 16-bit interleaved samples an output takes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "media/av_holders.h"
#include "playback/audio_output.h"

struct SwrContext;

class AudioDecoder {
public:
    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Decodes one frame of the device's codec number; sampleRate is the frame's field (G.711
    // carries no rate of its own; 0 reads as 8000 Hz). A new codec or rate re-creates the
    // decoder. Each decoded block is handed to onBlock(format) before it is converted, so the
    // caller may settle the output format for it; then Convert gives its samples. False when the
    // frame does not decode.
    template <typename OnBlock>
    bool Decode(uint16_t codec, uint32_t sampleRate, std::span<const uint8_t> payload,
                OnBlock&& onBlock) {
        if (!Send(codec, sampleRate, payload)) return false;
        while (Receive()) onBlock(DecodedFormat());
        return !failed_;
    }
    // The decoded block's samples as `format` (resampled and remixed when it differs).
    std::span<const int16_t> Convert(const AudioFormat& format);

    static bool IsG711(uint16_t codec);

private:
    bool Send(uint16_t codec, uint32_t sampleRate, std::span<const uint8_t> payload);
    bool Receive();
    AudioFormat DecodedFormat() const;
    bool Open(uint16_t codec, uint32_t sampleRate);
    bool PrepareResampler(const AudioFormat& format);

    av::CodecContextPtr context_;
    av::PacketPtr packet_;
    av::FramePtr frame_;
    uint16_t codec_ = 0;
    uint32_t sampleRate_ = 0;
    bool failed_ = false;

    SwrContext* resampler_ = nullptr;
    // What the resampler was made for: input sample format, rate, channels; output format.
    int resamplerInFormat_ = -1, resamplerInRate_ = 0, resamplerInChannels_ = 0;
    AudioFormat resamplerOut_{};
    std::vector<int16_t> samples_;
};
