#include <cstdio>

#include "decoder/decoders.h"
#include "decoder/output_buffer.h"

namespace ortivel {

CMjpegDecode::~CMjpegDecode() {
    m_hDecoder.reset();
    FreeOutBuf(BufferKind::Aligned, m_pOutBuf);
}

bool CMjpegDecode::Init(int32_t nWidth, int32_t nHeight) {
    std::printf("JPEG decoder lib, version: %s\n",
                CodecAdapter::VersionText(CodecKind::Mjpeg).c_str());
    // A second Init without Resize must not leak what the first one made.
    m_hDecoder.reset();
    FreeOutBuf(BufferKind::Aligned, m_pOutBuf);
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_pOutBuf = AllocOutBuf(BufferKind::Aligned, nWidth, nHeight);
    m_hDecoder = CodecAdapter::Create(CodecKind::Mjpeg, nWidth, nHeight);
    return m_hDecoder != nullptr;
}

int32_t CMjpegDecode::Resize(int32_t nWidth, int32_t nHeight) {
    if (nWidth == m_nWidth && nHeight == m_nHeight) return 0;
    m_hDecoder.reset();
    FreeOutBuf(BufferKind::Aligned, m_pOutBuf);
    m_pOutBuf = nullptr;
    Init(nWidth, nHeight);
    return 0;
}

int32_t CMjpegDecode::Decode(const uint8_t* pData, uint32_t nLength, uint8_t** ppPicture,
                             int32_t* pWidth, int32_t* pHeight) {
    if (!m_hDecoder || !pData || nLength == 0) return 1;
    if (!m_hDecoder->SendFrame(pData, nLength)) return 1;  // corrupt: nothing written
    CodecPicture picture;
    while (m_hDecoder->ReceivePicture(picture)) {
        if (picture.nLayout == kLayoutNone) continue;
        if (pWidth) *pWidth = picture.nWidth;
        if (pHeight) *pHeight = picture.nHeight;
        // Pictures are independent, so a larger one only needs a larger buffer; smaller ones fit.
        if (PackedPictureBytes(picture.nWidth, picture.nHeight) >
            PackedPictureBytes(m_nWidth, m_nHeight)) {
            FreeOutBuf(BufferKind::Aligned, m_pOutBuf);
            m_nWidth = picture.nWidth;
            m_nHeight = picture.nHeight;
            m_pOutBuf = AllocOutBuf(BufferKind::Aligned, m_nWidth, m_nHeight);
        }
        if (m_pOutBuf) ConvertPicture(picture, m_pOutBuf);
        if (ppPicture) *ppPicture = m_pOutBuf;
    }
    return 1;
}

}  // namespace ortivel
