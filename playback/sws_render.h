// The renderer that converts and scales each packed 4:2:2 picture with libswscale straight into
// an RGB32 image of the video area's size, then hands it to the area through its frame exchange.
// With a zoom it cuts the zoomed part out of the picture first, so the detail is the camera's.
// One conversion per drawn picture; the images are re-made only when the area changes size, the
// scaler only when the picture part or the area does.
#pragma once

#include "playback/video_render.h"

struct SwsContext;

// A packed 4:2:2 picture, or a part of one, to scale: rows `stride` bytes apart.
struct ScaleSource {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes
};

// A rectangle of the destination image, in pixels.
struct ScaleRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The libswscale filter for a scale from `source` to `target`, by how much the picture shrinks
// both ways:
// - to less than a quarter (a 4K picture in the window's video area): fast bilinear, at 60 % of
//   the area filter's cost. It still averages over every row; across a row it blends the two
//   nearest pixels, so very fine vertical lines can alias a little at that size;
// - to less than half (1080p in the video area, 4K full screen on a 1080p screen): an area
//   average, which looks as good as bilinear there at half its cost;
// - otherwise bilinear.
int ScaleFilterFor(VideoSize source, VideoSize target);

class CSwsRender final : public IVideoRender {
public:
    explicit CSwsRender(IVideoTarget* videoArea);
    ~CSwsRender() override;
    CSwsRender(const CSwsRender&) = delete;
    CSwsRender& operator=(const CSwsRender&) = delete;

    bool CreateSurface(int32_t width, int32_t height) override;
    void Render(const uint8_t* picture) override;
    bool CopyPicture(const uint8_t* picture, RgbImage& out) override;

    // Converts and scales `source` into `rect` of `target`; false when no scaler can be made.
    bool Scale(const ScaleSource& source, RgbImage& target, const ScaleRect& rect);

private:
    bool PrepareFor(VideoSize area, VideoSize crop);
    VideoSize PresentSize(const PictureView& view) const;
    SwsContext* ScalerFor(VideoSize source, VideoSize target);
    void ReleaseScaler();

    IVideoTarget* m_hVideoWnd;
    int32_t m_nSurfWidth = 0;
    int32_t m_nSurfHeight = 0;
    SwsContext* scaler_ = nullptr;
    VideoSize scaledTo_;  // the size the images were made for
    VideoSize cropSize_;  // the size of the picture part the scaler reads
};
