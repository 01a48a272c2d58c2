#include "playback/sws_render.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

CSwsRender::CSwsRender(IVideoTarget* videoArea) : m_hVideoWnd(videoArea) {}

CSwsRender::~CSwsRender() {
    ReleaseScaler();
}

void CSwsRender::ReleaseScaler() {
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    scaledTo_ = {};
}

bool CSwsRender::CreateSurface(int32_t width, int32_t height) {
    ReleaseScaler();
    m_nSurfWidth = width;
    m_nSurfHeight = height;
    if (m_hVideoWnd == nullptr || width <= 0 || height <= 0) return false;
    return PrepareFor(PresentSize());
}

VideoSize CSwsRender::PresentSize() const {
    const VideoSize area = m_hVideoWnd->AreaSize();
    return area.Empty() ? VideoSize{m_nSurfWidth, m_nSurfHeight} : area;
}

// Makes the scaler from the surface size to `area` and the images of the area's size.
bool CSwsRender::PrepareFor(VideoSize area) {
    ReleaseScaler();
    // The packed input is limited-range BT.601, which is libswscale's default for this format.
    scaler_ =
        sws_getContext(m_nSurfWidth, m_nSurfHeight, AV_PIX_FMT_YUYV422, area.width, area.height,
                       AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) return false;
    m_hVideoWnd->Frames().Resize(area.width, area.height);
    scaledTo_ = area;
    return true;
}

void CSwsRender::Render(const uint8_t* picture) {
    if (m_hVideoWnd == nullptr || picture == nullptr || m_nSurfWidth <= 0 || m_nSurfHeight <= 0) {
        return;
    }
    const VideoSize area = PresentSize();
    if (scaler_ == nullptr || !(area == scaledTo_)) {
        if (!PrepareFor(area)) return;
    }
    RgbImage& target = m_hVideoWnd->Frames().BackBuffer();
    const uint8_t* const source[4] = {picture, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {m_nSurfWidth * 2, 0, 0, 0};
    uint8_t* const destination[4] = {target.pixels, nullptr, nullptr, nullptr};
    const int destinationStride[4] = {target.stride, 0, 0, 0};
    sws_scale(scaler_, source, sourceStride, 0, m_nSurfHeight, destination, destinationStride);
    m_hVideoWnd->Frames().Publish();
    m_hVideoWnd->FrameReady();
}
