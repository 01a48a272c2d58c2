// The renderer that converts and scales each packed 4:2:2 picture with libswscale straight into
// an RGB32 image of the video area's size, then hands it to the area through its frame exchange.
// With a zoom it cuts the zoomed part out of the picture first, so the detail is the camera's.
// One conversion per drawn picture; the scaler and the images are re-made only when the picture,
// the zoomed part or the area changes size.
#pragma once

#include "playback/video_render.h"

struct SwsContext;

class CSwsRender final : public IVideoRender {
public:
    explicit CSwsRender(IVideoTarget* videoArea);
    ~CSwsRender() override;
    CSwsRender(const CSwsRender&) = delete;
    CSwsRender& operator=(const CSwsRender&) = delete;

    bool CreateSurface(int32_t width, int32_t height) override;
    void Render(const uint8_t* picture) override;
    bool CopyPicture(const uint8_t* picture, RgbImage& out) override;

private:
    bool PrepareFor(VideoSize area, VideoSize crop);
    VideoSize PresentSize(const PictureView& view) const;
    void ReleaseScaler();

    IVideoTarget* m_hVideoWnd;
    int32_t m_nSurfWidth = 0;
    int32_t m_nSurfHeight = 0;
    SwsContext* scaler_ = nullptr;
    VideoSize scaledTo_;  // the size the images were made for
    VideoSize cropSize_;  // the size of the picture part the scaler reads
};
