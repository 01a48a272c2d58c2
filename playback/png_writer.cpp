/*
 * Encodes an RGB32 image as PNG in memory with libavcodec, and writes those bytes to a file.
 * EncodePng sets up a PNG encoder and an RGB24 frame of the image's size, then copies the pixels
 * into the frame. It sends that one frame and takes one packet back as the whole PNG. WritePng
 * writes the packet's bytes in binary mode. Both functions report failure in the error text, which
 * is left empty on success.
 */
#include "playback/png_writer.h"

#include <cstdio>

#include "media/av_holders.h"

namespace {

// The RGB32 pixels (0xffRRGGBB) as packed RGB24 rows of the frame.
void FillRgb24(AVFrame& frame, const RgbImage& image) {
    // Each row is copied on its own, because the image's stride and the frame's line size need not
    // match.
    for (int y = 0; y < image.height; ++y) {
        const auto* source =
            reinterpret_cast<const uint32_t*>(image.pixels + static_cast<size_t>(y) * image.stride);
        uint8_t* target = frame.data[0] + static_cast<size_t>(y) * frame.linesize[0];
        for (int x = 0; x < image.width; ++x) {
            // Red comes from bits 16-23, green from 8-15 and blue from 0-7; the alpha byte is
            // dropped.
            target[3 * x] = static_cast<uint8_t>(source[x] >> 16);
            target[3 * x + 1] = static_cast<uint8_t>(source[x] >> 8);
            target[3 * x + 2] = static_cast<uint8_t>(source[x]);
        }
    }
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodePng(const RgbImage& image, std::string& error) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    av::CodecContextPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    av::FramePtr frame(av_frame_alloc());
    av::PacketPtr packet(av_packet_alloc());
    // Set before the early checks so that each of those returns carries a message.
    error = "the PNG encoder is not available";
    if (!context || !frame || !packet || image.Empty()) return std::nullopt;
    context->width = image.width;
    context->height = image.height;
    context->pix_fmt = AV_PIX_FMT_RGB24;
    // Encoders need a time base before they can be opened. A single still picture does not depend
    // on its value.
    context->time_base = AVRational{1, 25};
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = image.width;
    frame->height = image.height;
    if (avcodec_open2(context.get(), codec, nullptr) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
        return std::nullopt;
    FillRgb24(*frame, image);
    // The whole file is taken from one receive after one send.
    if (avcodec_send_frame(context.get(), frame.get()) < 0 ||
        avcodec_receive_packet(context.get(), packet.get()) < 0) {
        error = "the picture could not be encoded as PNG";
        return std::nullopt;
    }
    error.clear();
    return std::vector<uint8_t>(packet->data, packet->data + packet->size);
}

bool WritePng(const std::filesystem::path& path, const RgbImage& image, std::string& error) {
    const auto png = EncodePng(image, error);
    if (!png) return false;
    // Binary mode, so the bytes are written unchanged.
    FILE* file = std::fopen(path.string().c_str(), "wb");
    const bool written =
        file != nullptr && std::fwrite(png->data(), 1, png->size(), file) == png->size();
    // Closing is attempted only on an open file. A failed close also counts as a failed write,
    // since buffered bytes are flushed there.
    const bool closed = file != nullptr && std::fclose(file) == 0;
    error = written && closed ? "" : "cannot write " + path.string();
    return error.empty();
}
