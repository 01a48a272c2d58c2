// A triple buffer of RGB32 images between the stream thread, which converts each picture into
// the back image, and the window's thread, which paints the newest one. Neither waits for the
// other beyond a swap of indices; nothing is allocated per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

// One image of 32-bit pixels (0xffRRGGBB in native byte order), with rows `stride` bytes apart.
// Rows are padded and aligned, and there is room after the last row, because fast conversion
// code may write a little past the end of a row.
struct RgbImage {
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes
    uint8_t* pixels = nullptr;

    void Allocate(int w, int h);
    bool Empty() const { return pixels == nullptr; }

private:
    std::unique_ptr<uint8_t[]> storage_;
};

class VideoFrameExchange {
public:
    // Writer: re-creates the three images at a new size (their content is lost).
    void Resize(int width, int height);
    // Writer: the image to convert the next picture into.
    RgbImage& BackBuffer() { return images_[back_]; }
    // Writer: hands the back image to the reader as the newest one.
    void Publish();

    // Reader: calls draw(image) with the newest published image, holding it while drawing.
    // False (and draw is not called) when nothing has been published at the current size.
    template <typename Draw>
    bool WithLatest(Draw&& draw) {
        std::lock_guard lock(mutex_);
        if (fresh_) {
            std::swap(front_, middle_);
            fresh_ = false;
            frontValid_ = true;
        }
        if (!frontValid_ || images_[front_].Empty()) return false;
        draw(static_cast<const RgbImage&>(images_[front_]));
        return true;
    }

private:
    std::mutex mutex_;
    RgbImage images_[3];
    int back_ = 0, middle_ = 1, front_ = 2;
    bool fresh_ = false;       // middle holds an image the reader has not taken yet
    bool frontValid_ = false;  // front holds a published image
};
