// Owners of the libav objects we allocate: each kind is freed by its matching call, here and
// nowhere else. Including this header needs FFmpeg's headers; linking needs only the libraries
// whose objects a user actually holds (the decoder library holds no libavformat object and links
// no libavformat).
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace av {

struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ParserClose {
    void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct BsfFree {
    void operator()(AVBSFContext* filter) const { av_bsf_free(&filter); }
};
// A demuxer opened with avformat_open_input.
struct InputClose {
    void operator()(AVFormatContext* input) const { avformat_close_input(&input); }
};
// A muxer made with avformat_alloc_output_context2, with the file it may have opened (an I/O
// context of the caller's own, AVFMT_FLAG_CUSTOM_IO, stays the caller's).
struct OutputClose {
    void operator()(AVFormatContext* output) const {
        if (output->pb && !(output->flags & AVFMT_FLAG_CUSTOM_IO)) avio_closep(&output->pb);
        avformat_free_context(output);
    }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserClose>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using BsfPtr = std::unique_ptr<AVBSFContext, BsfFree>;
using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputClose>;

}  // namespace av
