// The renderer of the video area, behind a small interface so another implementation (one that
// draws with a GPU, say) can take its place without touching the playback code.
#pragma once

#include <cstdint>

#include "playback/frame_exchange.h"
#include "playback/picture_zoom.h"

// The video area as the renderer sees it. AreaSize and FrameReady are called on the stream
// thread; the area paints the newest image of Frames() on its own thread. An empty AreaSize
// asks for pictures at their own size.
class IVideoTarget {
public:
    virtual ~IVideoTarget() = default;
    virtual VideoSize AreaSize() const = 0;
    virtual VideoFrameExchange& Frames() = 0;
    // A new image has been published in Frames(): schedule a repaint.
    virtual void FrameReady() = 0;
    // The zoom and the placement to draw with; called on the stream thread with each picture.
    virtual PictureView View() const { return {}; }
    // False when the area has no use for the next picture (one that only keeps a chosen
    // picture, say), so the renderer spares its conversion.
    virtual bool WantsPicture() { return true; }
};

// Takes packed 4:2:2 pictures (Y0 U Y1 V, rows of width * 2 bytes without gaps) of the surface's
// size and presents them over the video area. Used from the stream thread only.
class IVideoRender {
public:
    virtual ~IVideoRender() = default;
    // Sets the size of the pictures to come; false when the renderer cannot draw at that size
    // (then Render draws nothing until a later CreateSurface succeeds).
    virtual bool CreateSurface(int32_t width, int32_t height) = 0;
    // Reads exactly width * 2 * height bytes of the surface's size from `picture`.
    virtual void Render(const uint8_t* picture) = 0;
    // Converts a picture of the surface's size into `out` at that size, without zoom; false when
    // this renderer cannot.
    virtual bool CopyPicture(const uint8_t* picture, RgbImage& out) {
        (void)picture, (void)out;
        return false;
    }
};
