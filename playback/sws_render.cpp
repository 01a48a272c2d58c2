#include "playback/sws_render.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// Converts `rows` rows of packed 4:2:2 starting at `source` into RGB32 at `target`.
void Convert(SwsContext* scaler, const uint8_t* source, int sourceStride, int rows,
             const RgbImage& target) {
    const uint8_t* const sources[4] = {source, nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {sourceStride, 0, 0, 0};
    uint8_t* const targets[4] = {target.pixels, nullptr, nullptr, nullptr};
    const int targetStrides[4] = {target.stride, 0, 0, 0};
    sws_scale(scaler, sources, sourceStrides, 0, rows, targets, targetStrides);
}

}  // namespace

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
    // The packed input is limited-range BT.601, which is libswscale's default for this format.
    scaler_ = sws_getCachedContext(scaler_, crop.width, crop.height, AV_PIX_FMT_YUYV422, area.width,
                                   area.height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
    if (scaler_ == nullptr) {
        ReleaseScaler();
        return false;
    }
    if (!(area == scaledTo_)) m_hVideoWnd->Frames().Resize(area.width, area.height);
    scaledTo_ = area;
    cropSize_ = crop;
    return true;
}

void CSwsRender::Render(const uint8_t* picture) {
    if (m_hVideoWnd == nullptr || picture == nullptr || m_nSurfWidth <= 0 || m_nSurfHeight <= 0) {
        return;
    }
    const PictureView view = m_hVideoWnd->View();
    const VideoSize area = PresentSize(view);
    const PictureRect crop = view.zoom.SourceCrop({m_nSurfWidth, m_nSurfHeight});
    if (scaler_ == nullptr || !(area == scaledTo_) || !(crop.Size() == cropSize_)) {
        if (!PrepareFor(area, crop.Size())) return;
    }
    const int sourceStride = m_nSurfWidth * 2;
    const uint8_t* cropStart =
        picture + static_cast<size_t>(crop.y) * sourceStride + static_cast<size_t>(crop.x) * 2;
    RgbImage& target = m_hVideoWnd->Frames().BackBuffer();
    Convert(scaler_, cropStart, sourceStride, crop.height, target);
    m_hVideoWnd->Frames().Publish();
    m_hVideoWnd->FrameReady();
}

bool CSwsRender::CopyPicture(const uint8_t* picture, RgbImage& out) {
    if (picture == nullptr || m_nSurfWidth <= 0 || m_nSurfHeight <= 0) return false;
    SwsContext* scaler =
        sws_getContext(m_nSurfWidth, m_nSurfHeight, AV_PIX_FMT_YUYV422, m_nSurfWidth, m_nSurfHeight,
                       AV_PIX_FMT_RGB32, SWS_POINT, nullptr, nullptr, nullptr);
    if (scaler == nullptr) return false;
    out.Allocate(m_nSurfWidth, m_nSurfHeight);
    Convert(scaler, picture, m_nSurfWidth * 2, m_nSurfHeight, out);
    sws_freeContext(scaler);
    return true;
}
