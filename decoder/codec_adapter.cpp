#include "decoder/codec_adapter.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/pixdesc.h>
}

namespace ortivel {
namespace {

AVCodecID CodecId(CodecKind kind) {
    switch (kind) {
        case CodecKind::H264:
            return AV_CODEC_ID_H264;
        case CodecKind::Hevc:
            return AV_CODEC_ID_HEVC;
        case CodecKind::Mjpeg:
            return AV_CODEC_ID_MJPEG;
    }
    return AV_CODEC_ID_NONE;
}

// An access unit delimiter (NAL type 35, picture types I, P and B). The hevc parser only knows an
// access unit has ended when it sees the start of the next one; feeding this at the end of each
// call's input lets the decoder see the last access unit now instead of one call later. The
// delimiter then opens the next access unit, where the decoder ignores it.
constexpr uint8_t kAccessUnitDelimiter[] = {0x00, 0x00, 0x01, 0x46, 0x01, 0x50};

// Layout code for the chroma subsampling of an 8-bit planar YUV or grey format; kLayoutNone for
// anything we cannot interleave byte for byte (high bit depth, RGB, packed, semi-planar).
int32_t LayoutOf(const AVPixFmtDescriptor* desc) {
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                 AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))) {
        return kLayoutNone;
    }
    const int colourComponents = desc->nb_components >= 3 ? 3 : 1;
    for (int i = 0; i < colourComponents; ++i) {
        const AVComponentDescriptor& comp = desc->comp[i];
        if (comp.depth != 8 || comp.step != 1 || comp.shift != 0 || comp.offset != 0 ||
            comp.plane != i) {
            return kLayoutNone;
        }
    }
    if (colourComponents == 1) return kLayoutOther;  // grey
    const int x = desc->log2_chroma_w, y = desc->log2_chroma_h;
    if (x == 1 && y == 1) return kLayout420;
    if (x == 1 && y == 0) return kLayout422;
    if (x == 0 && y == 0) return kLayout444;
    if (x == 0 && y == 1) return kLayout440;
    return kLayoutOther;
}

// "<call>: <FFmpeg's text for the error code>".
std::string ErrorText(const char* call, int result) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(result, text, sizeof text);
    return std::string(call) + ": " + text;
}

}  // namespace

int DecoderThreadsFor(int32_t width, int32_t height) {
    if (int64_t{width} * height <= kOneThreadMaxPixels) return 1;
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, kMaxDecoderThreads));
}

CodecAdapter::~CodecAdapter() = default;

CodecStatus CodecAdapter::StatusOf(int result, const char* call) {
    if (result >= 0) return CodecStatus::Ok;
    if (result == AVERROR(EAGAIN)) return CodecStatus::NeedsInput;
    if (result == AVERROR_EOF) return CodecStatus::Drained;
    m_lastError = ErrorText(call, result);
    return CodecStatus::Failed;
}

bool CodecAdapter::Available(CodecKind kind) {
    return avcodec_find_decoder(CodecId(kind)) != nullptr;
}

std::string CodecAdapter::VersionText(CodecKind kind) {
    const unsigned version = avcodec_version();
    const AVCodec* codec = avcodec_find_decoder(CodecId(kind));
    char text[96];
    std::snprintf(text, sizeof text, "libavcodec %u.%u.%u (%s)", AV_VERSION_MAJOR(version),
                  AV_VERSION_MINOR(version), AV_VERSION_MICRO(version),
                  codec ? codec->name : "missing");
    return text;
}

std::string CodecAdapter::ReleaseText() {
    return std::string("FFmpeg ") + av_version_info();
}

std::unique_ptr<CodecAdapter> CodecAdapter::Create(CodecKind kind, int32_t maxWidth,
                                                   int32_t maxHeight, std::string& error) {
    if (maxWidth < kMinCodecDimension || maxWidth > kMaxCodecDimension ||
        maxHeight < kMinCodecDimension || maxHeight > kMaxCodecDimension) {
        error = "picture size " + std::to_string(maxWidth) + "x" + std::to_string(maxHeight) +
                " is outside " + std::to_string(kMinCodecDimension) + " to " +
                std::to_string(kMaxCodecDimension);
        return nullptr;
    }
    const AVCodec* codec = avcodec_find_decoder(CodecId(kind));
    if (!codec) {
        error = std::string("libavcodec has no ") + avcodec_get_name(CodecId(kind)) + " decoder";
        return nullptr;
    }

    std::unique_ptr<CodecAdapter> adapter(new CodecAdapter);
    adapter->m_kind = kind;
    adapter->m_context.reset(avcodec_alloc_context3(codec));
    adapter->m_frame.reset(av_frame_alloc());
    adapter->m_packet.reset(av_packet_alloc());
    if (!adapter->m_context || !adapter->m_frame || !adapter->m_packet) {
        error = "out of memory for the codec context, frame or packet";
        return nullptr;
    }

    AVCodecContext* context = adapter->m_context.get();
    // Slice threads only: they share out the rows of one picture, so each picture still comes
    // back in the call that fed it; frame threads would hold each back by a frame per thread.
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = DecoderThreadsFor(maxWidth, maxHeight);
    // The stream may change its picture size later; bound it by what the codecs accept at all
    // rather than by the starting size, so a corrupt header cannot ask for a huge picture.
    context->max_pixels = int64_t{kMaxCodecDimension} * kMaxCodecDimension;
    // Picture planes come from libavcodec's own allocator (avcodec_default_get_buffer2): it
    // aligns every plane and row to what the CPU's SIMD code needs and pools them per context.
    if (const int result = avcodec_open2(context, codec, nullptr); result < 0) {
        error = ErrorText("avcodec_open2", result);
        return nullptr;
    }

    if (kind == CodecKind::Hevc) {
        adapter->m_parser.reset(av_parser_init(AV_CODEC_ID_HEVC));
        if (!adapter->m_parser) {
            error = "libavcodec has no hevc parser";
            return nullptr;
        }
    }
    return adapter;
}

CodecStatus CodecAdapter::SendPacket(const uint8_t* data, size_t size) {
    if (size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
        m_lastError = "avcodec_send_packet: a frame of " + std::to_string(size) + " bytes";
        return CodecStatus::Failed;
    }
    // Not reference counted: libavcodec copies the bytes into a padded buffer of its own.
    AVPacket* packet = m_packet.get();
    packet->data = const_cast<uint8_t*>(data);
    packet->size = static_cast<int>(size);
    const int result = avcodec_send_packet(m_context.get(), packet);
    packet->data = nullptr;
    packet->size = 0;
    return StatusOf(result, "avcodec_send_packet");
}

CodecStatus CodecAdapter::SendFrame(const uint8_t* data, size_t size) {
    if (m_bDraining) {  // the previous stream was ended but not read to its end
        avcodec_flush_buffers(m_context.get());
        m_bDraining = false;
    }
    if (!data || size == 0) {
        const CodecStatus status =
            StatusOf(avcodec_send_packet(m_context.get(), nullptr), "avcodec_send_packet");
        m_bDraining = status == CodecStatus::Ok;
        return status;
    }
    return SendPacket(data, size);
}

size_t CodecAdapter::SendStream(const uint8_t* data, size_t size) {
    if (!m_parser || !data || size == 0) return size;
    if (m_bDraining) {
        avcodec_flush_buffers(m_context.get());
        m_bDraining = false;
    }
    size = std::min<size_t>(size, INT_MAX / 2);
    if (m_padded.size() < size + AV_INPUT_BUFFER_PADDING_SIZE) {
        m_padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);  // grows to the largest piece once
    }
    std::memcpy(m_padded.data(), data, size);
    std::memset(m_padded.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    uint8_t* accessUnit = nullptr;
    int accessUnitSize = 0;
    const int taken = av_parser_parse2(m_parser.get(), m_context.get(), &accessUnit,
                                       &accessUnitSize, m_padded.data(), static_cast<int>(size),
                                       AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    // A rejected access unit is kept in LastError; the stream goes on with the next one.
    if (accessUnitSize > 0) {
        ++m_accessUnitsOut;
        SendPacket(accessUnit, static_cast<size_t>(accessUnitSize));
    }
    return taken > 0 ? static_cast<size_t>(taken) : 0;
}

void CodecAdapter::EndStreamInput() {
    if (!m_parser) return;
    // The delimiter completes the access unit the parser holds (if it holds a picture's slices);
    // it can take two calls when the end lies in bytes the parser had already buffered.
    const uint64_t accessUnitsBefore = m_accessUnitsOut;
    const uint8_t* rest = kAccessUnitDelimiter;
    size_t left = sizeof kAccessUnitDelimiter;
    for (int attempt = 0; attempt < 3 && left > 0; ++attempt) {
        const size_t taken = SendStream(rest, left);
        rest += taken;
        left -= taken;
    }
    // An access unit came out: the parser now holds the delimiter alone, which opens the next
    // access unit, where the decoder ignores it. Flushing it would make an access unit without a
    // picture, which the parser reports on standard error once per call.
    if (m_accessUnitsOut != accessUnitsBefore) return;
    // No picture came out, so what the parser holds has none: parameter sets sent without their
    // slices, or bytes that are no H.265 at all. It goes to the codec now, as a packet of its
    // own: left in the parser it would lead the next access unit, and the codec gives up a whole
    // packet at the first unit it cannot read, so junk there would cost that access unit's
    // parameter sets and with them everything up to the next key frame.
    uint8_t* held = nullptr;
    int heldSize = 0;
    av_parser_parse2(m_parser.get(), m_context.get(), &held, &heldSize, nullptr, 0, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    if (heldSize > 0) SendPacket(held, static_cast<size_t>(heldSize));
}

void CodecAdapter::FlushStream() {
    EndStreamInput();
    SendFrame(nullptr, 0);
}

CodecStatus CodecAdapter::ReceivePicture(CodecPicture& picture) {
    AVFrame* frame = m_frame.get();
    const CodecStatus status =
        StatusOf(avcodec_receive_frame(m_context.get(), frame), "avcodec_receive_frame");
    if (status == CodecStatus::Drained) {
        // Everything is out; make the codec ready for the next stream.
        avcodec_flush_buffers(m_context.get());
        m_bDraining = false;
    }
    if (status != CodecStatus::Ok) return status;

    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    picture = CodecPicture{};
    picture.nWidth = frame->width;
    picture.nHeight = frame->height;
    picture.nLayout = LayoutOf(desc);
    if (picture.nLayout == kLayoutNone || frame->linesize[0] <= 0) {
        picture.nLayout = kLayoutNone;
        return CodecStatus::Ok;
    }
    picture.pY = frame->data[0];
    picture.nYStride = frame->linesize[0];
    if (desc->nb_components >= 3) {
        picture.pU = frame->data[1];
        picture.pV = frame->data[2];
        picture.nChromaStride = frame->linesize[1];
        picture.nChromaShiftX = desc->log2_chroma_w;
        picture.nChromaShiftY = desc->log2_chroma_h;
        if (frame->linesize[1] <= 0 || frame->linesize[2] != frame->linesize[1]) {
            picture.nLayout = kLayoutNone;
        }
    }
    return CodecStatus::Ok;
}

}  // namespace ortivel
