/*
 * Keeps a pointer to the last drawn picture and its renderer under one mutex. Other threads use it
 * to redraw or copy the picture, while the stream thread holds the same mutex through Hold
 * whenever it rewrites the buffer.
 */
#include "playback/shown_picture.h"

void ShownPicture::Keep(IVideoRender* render, const uint8_t* picture, uint32_t timestampMs) {
    render_ = render;
    picture_ = picture;
    timestampMs_ = timestampMs;
    keptAt_ = std::chrono::steady_clock::now();
}

void ShownPicture::Forget() {
    // Only the picture is cleared. Both readers test it for null, so the renderer left behind is
    // never used alone.
    picture_ = nullptr;
}

bool ShownPicture::RedrawIfQuiet(std::chrono::milliseconds quiet) {
    std::lock_guard lock(mutex_);
    if (render_ == nullptr || picture_ == nullptr) return false;
    // A recent picture means the stream is still drawing, so no redraw is needed.
    if (std::chrono::steady_clock::now() - keptAt_ < quiet) return false;
    render_->Render(picture_);
    return true;
}

std::optional<uint32_t> ShownPicture::CopyWhole(RgbImage& out) {
    std::lock_guard lock(mutex_);
    if (render_ == nullptr || picture_ == nullptr || !render_->CopyPicture(picture_, out)) {
        return std::nullopt;
    }
    return timestampMs_;
}
