/*
 * Decodes device audio frames with libavcodec and converts each decoded block with libswresample
 * into signed 16-bit interleaved samples. Send reopens the codec context only when the stream
 * changes, then feeds one packet. Receive pulls blocks one at a time into the shared frame_, and
 * Convert reads that same frame, so Convert belongs between a successful Receive and the next one.
 * The resampler and sample buffer persist across blocks and are rebuilt only when the input or
 * output format changes.
 */
#include "playback/audio_decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "link/protocol.h"

namespace {

constexpr uint32_t kG711SampleRate = 8000;

// Any codec number other than the two G.711 values maps to AAC.
AVCodecID CodecIdFor(uint16_t codec) {
    switch (codec) {
        case CODEC_G711A:
            return AV_CODEC_ID_PCM_ALAW;
        case CODEC_G711U:
            return AV_CODEC_ID_PCM_MULAW;
        default:
            return AV_CODEC_ID_AAC;  // the device's other audio codec numbers all carry AAC
    }
}

}  // namespace

AudioDecoder::AudioDecoder() : packet_(av_packet_alloc()), frame_(av_frame_alloc()) {}

AudioDecoder::~AudioDecoder() {
    swr_free(&resampler_);
}

bool AudioDecoder::IsG711(uint16_t codec) {
    return codec == CODEC_G711A || codec == CODEC_G711U;
}

bool AudioDecoder::Open(uint16_t codec, uint32_t sampleRate) {
    // The old context is dropped first, so a failed open leaves no decoder and the next Send tries
    // Open again.
    context_.reset();
    const AVCodec* decoder = avcodec_find_decoder(CodecIdFor(codec));
    if (decoder == nullptr) return false;
    av::CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (!context) return false;
    if (IsG711(codec)) {
        // G.711 carries no header, so rate and mono layout must be set before opening; a rate of 0
        // becomes 8000 Hz.
        context->sample_rate = static_cast<int>(sampleRate != 0 ? sampleRate : kG711SampleRate);
        av_channel_layout_default(&context->ch_layout, 1);
    }
    // AAC takes its rate and channels from each ADTS header.
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) return false;
    context_ = std::move(context);
    codec_ = codec;
    // The raw rate is stored, so a later 0 matches an earlier 0 without reopening.
    sampleRate_ = sampleRate;
    return true;
}

bool AudioDecoder::Send(uint16_t codec, uint32_t sampleRate, std::span<const uint8_t> payload) {
    failed_ = false;
    // For AAC a rate change keeps the context, since each ADTS header carries its rate: AAC at
    // 44100 then 48000 reuses one decoder.
    const bool sameStream =
        context_ && codec == codec_ && (sampleRate == sampleRate_ || !IsG711(codec));
    if (!sameStream && !Open(codec, sampleRate)) return false;
    if (payload.empty()) return false;
    packet_->data = const_cast<uint8_t*>(payload.data());  // libavcodec only reads it
    packet_->size = static_cast<int>(payload.size());
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    // Clearing the borrowed pointer keeps the packet from referring to the caller's buffer after
    // the send.
    packet_->data = nullptr;
    packet_->size = 0;
    return sent >= 0;
}

// EAGAIN (all taken) and EOF end the frame's blocks; any other error marks the frame broken.
bool AudioDecoder::Receive() {
    const int received = avcodec_receive_frame(context_.get(), frame_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return false;
    if (received < 0) {
        failed_ = true;
        return false;
    }
    return true;
}

AudioFormat AudioDecoder::DecodedFormat() const {
    return {frame_->sample_rate, frame_->ch_layout.nb_channels};
}

bool AudioDecoder::PrepareResampler(const AudioFormat& format) {
    const AVFrame& in = *frame_;
    // The resampler is reused only when input sample format, rate, channels and the output format
    // all match.
    if (resampler_ != nullptr && resamplerInFormat_ == in.format &&
        resamplerInRate_ == in.sample_rate && resamplerInChannels_ == in.ch_layout.nb_channels &&
        resamplerOut_ == format) {
        return true;
    }
    swr_free(&resampler_);
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, format.channels);
    const int made = swr_alloc_set_opts2(
        &resampler_, &outLayout, AV_SAMPLE_FMT_S16, format.sampleRate, &frame_->ch_layout,
        static_cast<AVSampleFormat>(in.format), in.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (made < 0 || swr_init(resampler_) < 0) {
        swr_free(&resampler_);
        return false;
    }
    resamplerInFormat_ = in.format;
    resamplerInRate_ = in.sample_rate;
    resamplerInChannels_ = in.ch_layout.nb_channels;
    resamplerOut_ = format;
    return true;
}

std::span<const int16_t> AudioDecoder::Convert(const AudioFormat& format) {
    if (format.channels <= 0 || format.sampleRate <= 0 || !PrepareResampler(format)) return {};
    // Capacity is per channel and includes samples the resampler holds back; for 1024 stereo
    // samples, samples_ grows to at least 2048 values.
    const int capacity = swr_get_out_samples(resampler_, frame_->nb_samples);
    if (capacity <= 0) return {};
    samples_.resize(static_cast<size_t>(capacity) * static_cast<size_t>(format.channels));
    auto* out = reinterpret_cast<uint8_t*>(samples_.data());
    const int converted =
        swr_convert(resampler_, &out, capacity, const_cast<const uint8_t**>(frame_->extended_data),
                    frame_->nb_samples);
    if (converted <= 0) return {};
    // The span points into samples_ and stays valid until the next Convert.
    return {samples_.data(), static_cast<size_t>(converted) * static_cast<size_t>(format.channels)};
}
