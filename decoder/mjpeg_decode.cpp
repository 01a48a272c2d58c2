/*
 * Decodes one JPEG picture per call through the shared CCodecDecoder set-up, growing the output
 * buffer whenever a picture needs more bytes than the current one.
 */
#include <cstdio>

#include "decoder/decoders.h"
#include "decoder/output_buffer.h"

namespace ortivel {

bool CMjpegDecode::Init(int32_t nWidth, int32_t nHeight) {
    std::printf("JPEG decoder lib, version: %s\n",
                CodecAdapter::VersionText(CodecKind::Mjpeg).c_str());
    SetUpBuffer(nWidth, nHeight);
    return CreateCodec();
}

int32_t CMjpegDecode::Decode(const uint8_t* pData, uint32_t nLength, uint8_t** ppPicture,
                             int32_t* pWidth, int32_t* pHeight) {
    // No codec, no data or an empty frame: nothing is written, so the out-parameters keep the
    // caller's values.
    if (!m_hDecoder || !pData || nLength == 0) return 1;
    const CodecStatus sent = m_hDecoder->SendFrame(pData, nLength);
    if (sent != CodecStatus::Ok) {  // corrupt: nothing written
        ReportFailure(*m_hDecoder, sent);
        return 1;
    }
    CodecPicture picture;
    while (m_hDecoder->ReceivePicture(picture) == CodecStatus::Ok) {
        if (picture.nLayout == kLayoutNone) continue;
        if (pWidth) *pWidth = picture.nWidth;
        if (pHeight) *pHeight = picture.nHeight;
        // Pictures are independent, so a larger one only needs a larger buffer; smaller ones fit.
        if (PackedPictureBytes(picture.nWidth, picture.nHeight) >
            PackedPictureBytes(m_nWidth, m_nHeight)) {
            // This also records the larger size, so later pictures are compared against it.
            ResizeOutBuf(picture.nWidth, picture.nHeight);
        }
        if (m_pOutBuf) ConvertPicture(picture, m_pOutBuf);
        // Written even when m_pOutBuf is null, in which case the caller sees no picture for this
        // call.
        if (ppPicture) *ppPicture = m_pOutBuf;
    }
    return 1;
}

}  // namespace ortivel
