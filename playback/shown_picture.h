// The decoded picture drawn last, kept where the window's thread can draw it again (after a zoom
// while the stream is paused) or take it whole for a snapshot. It stays in the decoder's own
// buffer, which the next decode rewrites, so the stream thread holds this keeper's lock from the
// decode to the draw: nothing is copied per frame, and a reader never sees a half-written buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "playback/video_render.h"

class ShownPicture {
public:
    // Stream thread: held across decoding and drawing each frame.
    [[nodiscard]] std::unique_lock<std::mutex> Hold() { return std::unique_lock(mutex_); }
    // Under Hold: the newest decoded picture, the renderer it goes to and the frame time it
    // carries (milliseconds, the stream's clock).
    void Keep(IVideoRender* render, const uint8_t* picture, uint32_t timestampMs);
    // Under Hold: the buffer of the kept picture is going away or being rewritten.
    void Forget();

    // Other threads. Draws the kept picture again with the area's current view unless a picture
    // came within `quiet` (the stream then draws the next one soon); false when none was drawn.
    bool RedrawIfQuiet(std::chrono::milliseconds quiet);
    // The kept picture at its own size, without zoom, and its frame time; nothing when there is
    // no picture or it cannot be converted.
    std::optional<uint32_t> CopyWhole(RgbImage& out);

private:
    std::mutex mutex_;
    IVideoRender* render_ = nullptr;
    const uint8_t* picture_ = nullptr;
    uint32_t timestampMs_ = 0;
    std::chrono::steady_clock::time_point keptAt_{};
};
