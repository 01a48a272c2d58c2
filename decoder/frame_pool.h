// The buffers libavcodec decodes pictures into, laid out as its own default does (aligned
// dimensions, aligned rows, zero-filled), but taken from large buffers (huge pages where the
// system has them). Set up with Attach before the codec is opened; the pool must outlive the
// codec context.
#pragma once

#include <array>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ortivel {

class FramePool {
public:
    FramePool() = default;
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // Makes `context` take its picture buffers from this pool.
    void Attach(AVCodecContext* context);

private:
    static int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags);
    // Lays out the planes for the frame's size and format; false when it cannot.
    bool Prepare(AVCodecContext* context, const AVFrame* frame);
    void Release();

    std::array<AVBufferPool*, 4> planes_{};
    std::array<int, 4> lineSizes_{};
    int width_ = 0;
    int height_ = 0;
    int format_ = AV_PIX_FMT_NONE;
};

}  // namespace ortivel
