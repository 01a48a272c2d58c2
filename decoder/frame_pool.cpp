#include "decoder/frame_pool.h"

#include <climits>

#include "decoder/large_buffer.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace ortivel {
namespace {

AVBufferRef* AllocPlane(void* /*opaque*/, size_t size) {
    uint8_t* block = AllocLargeBuffer(size, true);
    if (block == nullptr) return nullptr;
    AVBufferRef* buffer = av_buffer_create(
        block, size, [](void*, uint8_t* data) { FreeLargeBuffer(data); }, nullptr, 0);
    if (buffer == nullptr) FreeLargeBuffer(block);
    return buffer;
}

// Row sizes for a picture `width` pixels wide that meet every plane's alignment: the width grows
// by its lowest set bit until they do, as libavcodec's own allocator does, so planes keep their
// ratio of row sizes.
bool AlignedLineSizes(AVPixelFormat format, int width, const int* alignments,
                      std::array<int, 4>& lineSizes) {
    for (;;) {
        if (av_image_fill_linesizes(lineSizes.data(), format, width) < 0) return false;
        bool aligned = true;
        for (int i = 0; i < 4; ++i) aligned = aligned && lineSizes[i] % alignments[i] == 0;
        if (aligned) return true;
        if (width > INT_MAX / 2) return false;
        width += width & ~(width - 1);
    }
}

}  // namespace

FramePool::~FramePool() {
    Release();
}

void FramePool::Attach(AVCodecContext* context) {
    context->opaque = this;
    context->get_buffer2 = &FramePool::GetBuffer;
}

void FramePool::Release() {
    // Buffers still held by frames stay valid; each pool goes when its last buffer comes back.
    for (AVBufferPool*& pool : planes_) av_buffer_pool_uninit(&pool);
    width_ = height_ = 0;
    format_ = AV_PIX_FMT_NONE;
}

bool FramePool::Prepare(AVCodecContext* context, const AVFrame* frame) {
    Release();
    const auto format = static_cast<AVPixelFormat>(frame->format);
    int width = frame->width, height = frame->height;
    int alignments[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &width, &height, alignments);
    if (!AlignedLineSizes(format, width, alignments, lineSizes_)) return false;
    const ptrdiff_t lineSizes[4] = {lineSizes_[0], lineSizes_[1], lineSizes_[2], lineSizes_[3]};
    size_t planeBytes[4] = {};
    if (av_image_fill_plane_sizes(planeBytes, format, height, lineSizes) < 0) return false;
    for (int i = 0; i < 4; ++i) {
        if (planeBytes[i] == 0) continue;
        // The same slack as libavcodec's own: SIMD code may read a little past a plane's end.
        planes_[i] = av_buffer_pool_init2(planeBytes[i] + 16 + alignments[i] - 1, nullptr,
                                          AllocPlane, nullptr);
        if (planes_[i] == nullptr) return false;
    }
    width_ = frame->width;
    height_ = frame->height;
    format_ = frame->format;
    return true;
}

int FramePool::GetBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
    auto* pool = static_cast<FramePool*>(context->opaque);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (!(context->codec->capabilities & AV_CODEC_CAP_DR1) || desc == nullptr ||
        (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL))) {
        return avcodec_default_get_buffer2(context, frame, flags);
    }
    if ((frame->width != pool->width_ || frame->height != pool->height_ ||
         frame->format != pool->format_) &&
        !pool->Prepare(context, frame)) {
        pool->Release();
        return AVERROR(ENOMEM);
    }
    for (int i = 0; i < 4 && pool->planes_[i] != nullptr; ++i) {
        frame->buf[i] = av_buffer_pool_get(pool->planes_[i]);
        if (frame->buf[i] == nullptr) {
            av_frame_unref(frame);
            return AVERROR(ENOMEM);
        }
        frame->data[i] = frame->buf[i]->data;
        frame->linesize[i] = pool->lineSizes_[i];
    }
    frame->extended_data = frame->data;
    return 0;
}

}  // namespace ortivel
