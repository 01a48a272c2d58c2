#include "decoder/decoders.h"

namespace ortivel {

C264Decode::~C264Decode() {
    FreeOutBuf(BufferKind::Aligned, m_pOutBuf);
    m_hDecoder.reset();
}

bool C264Decode::Init(int32_t nWidth, int32_t nHeight) {
    // A second Init without Resize must not leak what the first one made.
    m_hDecoder.reset();
    FreeOutBuf(BufferKind::Aligned, m_pOutBuf);
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_pOutBuf = AllocOutBuf(BufferKind::Aligned, nWidth, nHeight);
    if (!CodecAdapter::Available(CodecKind::H264)) {
        DebugOutput("H264Lib_GetInfo failed \n");
        return false;
    }
    m_hDecoder = CodecAdapter::Create(CodecKind::H264, nWidth, nHeight);
    if (!m_hDecoder) {
        DebugOutput("H264Lib_Create failed \n");
        return false;
    }
    return true;
}

int32_t C264Decode::Resize(int32_t nWidth, int32_t nHeight) {
    if (nWidth == m_nWidth && nHeight == m_nHeight) return 0;
    FreeOutBuf(BufferKind::Aligned, m_pOutBuf);
    m_pOutBuf = nullptr;
    m_hDecoder.reset();
    Init(nWidth, nHeight);
    return 0;
}

int32_t C264Decode::Decode(const uint8_t* pData, uint32_t nLength, uint8_t** ppPicture,
                           int32_t* pWidth, int32_t* pHeight) {
    if (!m_hDecoder) return 0;  // not initialised, or the codec could not be created
    // An empty frame ends the stream: only the pictures the codec still holds come out.
    const bool bEnd = nLength == 0 || !pData;
    m_hDecoder->SendFrame(bEnd ? nullptr : pData, bEnd ? 0 : nLength);
    CodecPicture picture;
    while (m_hDecoder->ReceivePicture(picture)) {
        TakePicture(picture, BufferKind::Aligned, m_nWidth, m_nHeight, m_pOutBuf, ppPicture, pWidth,
                    pHeight);
    }
    return 0;
}

}  // namespace ortivel
