#include "playback/frame_exchange.h"

#include <utility>

namespace {
constexpr size_t kAlignment = 64;
// Fast conversion code may write up to a few dozen bytes past a row's end; every row gets this
// much spare room, and so does the space after the last row.
constexpr size_t kRowSlack = 64;
}  // namespace

void RgbImage::Allocate(int w, int h) {
    width = w;
    height = h;
    const size_t rowBytes = static_cast<size_t>(w) * 4 + kRowSlack;
    stride = static_cast<int>((rowBytes + kAlignment - 1) / kAlignment * kAlignment);
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(h) + kRowSlack;
    // Not cleared: every image is written whole before it is read, and clearing would touch all
    // its memory at once when the first picture is waiting for it.
    storage_ = std::make_unique_for_overwrite<uint8_t[]>(bytes + kAlignment);
    const auto address = reinterpret_cast<uintptr_t>(storage_.get());
    pixels = storage_.get() + (kAlignment - address % kAlignment) % kAlignment;
}

void VideoFrameExchange::Resize(int width, int height) {
    std::lock_guard lock(mutex_);
    for (RgbImage& image : images_) image.Allocate(width, height);
    fresh_ = false;
    frontValid_ = false;
}

void VideoFrameExchange::Publish() {
    std::lock_guard lock(mutex_);
    std::swap(back_, middle_);
    fresh_ = true;
}
