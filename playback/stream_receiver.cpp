// The stream receiver thread and the decode-and-display step it runs for every frame.
#include <chrono>

#include "decoder/ortivel.h"
#include "playback/mirovan_core.h"
#include "playback/playback_rules.h"
#include "playback/sws_render.h"

namespace {

constexpr auto kNoConnectionPause = std::chrono::milliseconds(10);

// The Ortivel decoder type for a frame's codec field, or -1 for a codec it does not decode.
int32_t DecoderTypeFor(uint16_t codec) {
    switch (codec) {
        case CODEC_H264:
            return DECODER_H264;
        case CODEC_H265:
            return DECODER_H265;
        default:
            return -1;
    }
}

int32_t RoundUp(int32_t value, int32_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void CMirovanCore::StreamReceiveLoop() {
    MessageReader reader = MakeStreamReader();  // one buffer for the life of the thread
    while (!m_bQuit) {
        CloseRetiredStreams();
        const ReceivedMessage message = reader.Receive(m_sockStream);
        if (message.status == ReceiveStatus::NoConnection) {
            std::this_thread::sleep_for(kNoConnectionPause);
        } else if (message.status == ReceiveStatus::Message && !message.body.empty()) {
            NoteArrival();
            DecodeFrame(message.body.data(), message.body.size());
        }
    }
}

void CMirovanCore::NoteArrival() {
    frameArrival_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    if (m_nPlayState == 1 && firstFrameArrival_ == 0) firstFrameArrival_ = frameArrival_;
}

void CMirovanCore::DecodeFrame(uint8_t* body, size_t bodyLength) {
    if (bodyLength < kMediaFrameHeaderSize) return;
    const MediaFrameInfo info = ReadMediaFrameInfo(body);
    if (info.frameKind == FRAME_AUDIO) {
        sound_.OnAudioFrame(body, bodyLength, info, m_nSpeedLevel, m_nPlayState == 1);
        return;
    }
    if (info.frameKind != FRAME_VIDEO_KEY && info.frameKind != FRAME_VIDEO) return;
    // A frame shorter than its media info, or running past the message, is not decoded.
    const size_t frameEnd = kMediaFrameHeaderSize - kMediaInfoSize + size_t{info.frameLength};
    if (info.frameLength < kMediaInfoSize || frameEnd > bodyLength) return;
    if (info.frameKind == FRAME_VIDEO_KEY) m_nFrameCount = -1;
    ++videoFrames_;

    if (m_nPlayState == 1 && m_nStartTime == 0) m_nStartTime = info.timestamp;
    m_nCurTime = info.timestamp;

    const auto holdShown = shown_.Hold();  // the decode rewrites the kept picture's buffer
    if (!PrepareDecoder(body, info)) return;
    int32_t width = 0, height = 0;
    m_pDecoder->Decode(body + kMediaFrameHeaderSize, info.frameLength - kMediaInfoSize, &m_pPicture,
                       &width, &height);
    if (width == 0 || height == 0) return;  // no picture reported
    PrepareRender(width, height);
    if (m_pPicture != nullptr) {
        shown_.Keep(m_pRender.get(), m_pPicture, info.timestamp);
    } else {
        shown_.Forget();
    }

    ++m_nFrameCount;
    if (PictureOnTime(info.timestamp) && DrawAtSpeed(m_nSpeedLevel, m_nFrameCount) && m_pRender &&
        m_pPicture != nullptr) {
        m_pRender->Render(m_pPicture);
        ++picturesDrawn_;
        if (m_nPlayState == 1 && firstDrawnArrival_ == 0) firstDrawnArrival_ = frameArrival_;
    }
}

// Whether the picture just decoded is still worth drawing. Only frames the receiver took from
// the connection have an arrival time to judge by; a frame handed in otherwise is never late.
bool CMirovanCore::PictureOnTime(uint32_t timestamp) {
    if (frameArrival_ == 0) return true;
    return m_latePictures.ShouldDraw(timestamp, frameArrival_ / 1000000, SteadyMs(), m_nSpeedLevel,
                                     m_pPicture != nullptr);
}

// Whether the decoder in hand takes this frame: one for its codec, made for at least the size of
// a key frame (where a stream may change its size). It is kept across plays and stops, with the
// picture memory it has, so the next stream's first picture does not pay for making them again.
bool CMirovanCore::DecoderServes(const MediaFrameInfo& info, int32_t type) const {
    if (m_pDecoder == nullptr) return false;
    if (type < 0) return true;
    if (info.codec != m_nDecoderCodec) return false;
    return info.frameKind != FRAME_VIDEO_KEY ||
           int64_t{info.width} * info.height <= m_nDecoderPixels;
}

// Makes the decoder for the frame's codec on the first video frame, and again when a later frame
// carries another codec or a key frame is larger than the decoder was made for (the codec's slice
// threads follow the size). H.264 decoders are made for the size rounded up to whole macroblock
// rows, which the frame then carries too. False when there is no decoder for this frame.
bool CMirovanCore::PrepareDecoder(uint8_t* body, const MediaFrameInfo& info) {
    const int32_t type = DecoderTypeFor(info.codec);
    if (DecoderServes(info, type)) return true;
    if (type < 0) return false;
    shown_.Forget();
    delete_decoder(m_pDecoder);
    m_pPicture = nullptr;
    m_pDecoder = new_decoder(type);
    if (m_pDecoder == nullptr) return false;
    int32_t width = info.width, height = info.height;
    if (type == DECODER_H264) {
        width = RoundUp(width, 32);
        height = RoundUp(height, 16);
        PutLe16(body + kOffWidth, static_cast<uint16_t>(width));
        PutLe16(body + kOffHeight, static_cast<uint16_t>(height));
    }
    if (!m_pDecoder->Init(width, height)) {
        delete_decoder(m_pDecoder);
        m_pDecoder = nullptr;
        return false;
    }
    m_nDecoderCodec = info.codec;
    m_nDecoderPixels = int64_t{width} * height;
    ++decodersMade_;
    return true;
}

// Makes the renderer with the first picture and re-sizes its surface when the size changes.
void CMirovanCore::PrepareRender(int32_t width, int32_t height) {
    if (!m_pRender) {
        m_nLastWidth = width;
        m_nLastHeight = height;
        m_pRender = std::make_unique<CSwsRender>(m_hVideoWnd);
        m_pRender->CreateSurface(width, height);
    } else if (width != m_nLastWidth || height != m_nLastHeight) {
        m_nLastWidth = width;
        m_nLastHeight = height;
        m_pRender->CreateSurface(width, height);
    }
}
