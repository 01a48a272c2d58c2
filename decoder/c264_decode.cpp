#include "decoder/decoders.h"

namespace ortivel {

bool C264Decode::Init(int32_t nWidth, int32_t nHeight) {
    SetUpBuffer(nWidth, nHeight);
    if (!CodecAdapter::Available(CodecKind::H264)) {
        DebugOutput("H264Lib_GetInfo failed \n");
        return false;
    }
    if (!CreateCodec()) {
        DebugOutput("H264Lib_Create failed \n");
        return false;
    }
    return true;
}

int32_t C264Decode::Decode(const uint8_t* pData, uint32_t nLength, uint8_t** ppPicture,
                           int32_t* pWidth, int32_t* pHeight) {
    if (!m_hDecoder) return 0;  // not initialised, or the codec could not be created
    // An empty frame ends the stream: only the pictures the codec still holds come out.
    const bool bEnd = nLength == 0 || !pData;
    ReportFailure(*m_hDecoder, m_hDecoder->SendFrame(bEnd ? nullptr : pData, bEnd ? 0 : nLength));
    CodecPicture picture;
    while (m_hDecoder->ReceivePicture(picture) == CodecStatus::Ok) {
        TakePicture(picture, ppPicture, pWidth, pHeight);
    }
    return 0;
}

}  // namespace ortivel
