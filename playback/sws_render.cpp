#include "playback/sws_render.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

int ScaleFilterFor(VideoSize source, VideoSize target) {
    const auto shrinksBeyond = [&](int factor) {
        return source.width > factor * target.width && source.height > factor * target.height;
    };
    if (shrinksBeyond(4)) return SWS_FAST_BILINEAR;
    return shrinksBeyond(2) ? SWS_AREA : SWS_BILINEAR;
}

CSwsRender::CSwsRender(IVideoTarget* videoArea) : m_hVideoWnd(videoArea) {}

CSwsRender::~CSwsRender() {
    ReleaseScaler();
}

void CSwsRender::ReleaseScaler() {
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    scaledTo_ = {};
    cropSize_ = {};
}

bool CSwsRender::CreateSurface(int32_t width, int32_t height) {
    ReleaseScaler();
    m_nSurfWidth = width;
    m_nSurfHeight = height;
    if (m_hVideoWnd == nullptr || width <= 0 || height <= 0) return false;
    const PictureView view = m_hVideoWnd->View();
    return PrepareFor(PresentSize(view), view.zoom.SourceCrop({width, height}).Size());
}

// The size of the image the picture is scaled to: the area, or the part of it the picture fills.
VideoSize CSwsRender::PresentSize(const PictureView& view) const {
    const VideoSize area = m_hVideoWnd->AreaSize();
    const VideoSize surface{m_nSurfWidth, m_nSurfHeight};
    return area.Empty() ? surface : PictureDestination(area, surface, view.fitToAspect).Size();
}

// Makes the scaler from the picture part of size `crop` to `area`, and the images of the area's
// size when that changed (re-made images would lose the newest one).
bool CSwsRender::PrepareFor(VideoSize area, VideoSize crop) {
    if (ScalerFor(crop, area) == nullptr) {
        ReleaseScaler();
        return false;
    }
    if (!(area == scaledTo_)) m_hVideoWnd->Frames().Resize(area.width, area.height);
    scaledTo_ = area;
    cropSize_ = crop;
    return true;
}

// The scaler from `source` to `target`; kept while they stay.
SwsContext* CSwsRender::ScalerFor(VideoSize source, VideoSize target) {
    // The packed input is limited-range BT.601, which is libswscale's default for this format.
    scaler_ = sws_getCachedContext(scaler_, source.width, source.height, AV_PIX_FMT_YUYV422,
                                   target.width, target.height, AV_PIX_FMT_RGB32,
                                   ScaleFilterFor(source, target), nullptr, nullptr, nullptr);
    return scaler_;
}

bool CSwsRender::Scale(const ScaleSource& source, RgbImage& target, const ScaleRect& rect) {
    SwsContext* scaler = ScalerFor({source.width, source.height}, {rect.width, rect.height});
    if (scaler == nullptr) return false;
    const uint8_t* const sourcePlanes[4] = {source.pixels, nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {source.stride, 0, 0, 0};
    uint8_t* const targetPlanes[4] = {
        target.pixels + static_cast<size_t>(rect.y) * target.stride + size_t{4} * rect.x, nullptr,
        nullptr, nullptr};
    const int targetStrides[4] = {target.stride, 0, 0, 0};
    sws_scale(scaler, sourcePlanes, sourceStrides, 0, source.height, targetPlanes, targetStrides);
    return true;
}

void CSwsRender::Render(const uint8_t* picture) {
    if (m_hVideoWnd == nullptr || picture == nullptr || m_nSurfWidth <= 0 || m_nSurfHeight <= 0 ||
        !m_hVideoWnd->WantsPicture()) {
        return;
    }
    const PictureView view = m_hVideoWnd->View();
    const VideoSize area = PresentSize(view);
    const PictureRect crop = view.zoom.SourceCrop({m_nSurfWidth, m_nSurfHeight});
    if (!(area == scaledTo_) || !(crop.Size() == cropSize_)) {
        if (!PrepareFor(area, crop.Size())) return;
    }
    // The zoomed part is cut out before scaling: its first pixel, the crop's size, the whole
    // picture's row stride.
    const int stride = m_nSurfWidth * 2;
    const ScaleSource source{
        picture + static_cast<size_t>(crop.y) * stride + static_cast<size_t>(crop.x) * 2,
        crop.width, crop.height, stride};
    if (!Scale(source, m_hVideoWnd->Frames().BackBuffer(), {0, 0, area.width, area.height})) return;
    m_hVideoWnd->Frames().Publish();
    m_hVideoWnd->FrameReady();
}

bool CSwsRender::CopyPicture(const uint8_t* picture, RgbImage& out) {
    if (picture == nullptr || m_nSurfWidth <= 0 || m_nSurfHeight <= 0) return false;
    // A scaler of its own at the picture's size: the drawing one stays as it is.
    SwsContext* scaler =
        sws_getContext(m_nSurfWidth, m_nSurfHeight, AV_PIX_FMT_YUYV422, m_nSurfWidth, m_nSurfHeight,
                       AV_PIX_FMT_RGB32, SWS_POINT, nullptr, nullptr, nullptr);
    if (scaler == nullptr) return false;
    out.Allocate(m_nSurfWidth, m_nSurfHeight);
    const uint8_t* const sources[4] = {picture, nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {m_nSurfWidth * 2, 0, 0, 0};
    uint8_t* const targets[4] = {out.pixels, nullptr, nullptr, nullptr};
    const int targetStrides[4] = {out.stride, 0, 0, 0};
    sws_scale(scaler, sources, sourceStrides, 0, m_nSurfHeight, targets, targetStrides);
    sws_freeContext(scaler);
    return true;
}
