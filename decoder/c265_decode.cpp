#include <cstdio>

#include "decoder/decoders.h"
#include "decoder/hevc_splitter.h"

namespace ortivel {

bool C265Decode::Init(int32_t nWidth, int32_t nHeight) {
    if (CodecAdapter::Available(CodecKind::Hevc)) {
        std::printf("Version: %s\nReleaseTime %s\n\n",
                    CodecAdapter::VersionText(CodecKind::Hevc).c_str(),
                    CodecAdapter::ReleaseText().c_str());
    }
    SetUpBuffer(nWidth, nHeight);
    return CreateCodec();
}

int32_t C265Decode::Decode(const uint8_t* pData, uint32_t nLength, uint8_t** ppPicture,
                           int32_t* pWidth, int32_t* pHeight) {
    if (!m_hDecoder || nLength == 0) return 0;
    const uint8_t* position = pData;
    uint32_t remaining = nLength;
    while (remaining != 0) {
        const uint32_t pieceLength = NextPieceLength(position, remaining);
        if (pieceLength == 0) {
            // No data, or at most four bytes left (too few for a start code and a NAL unit
            // header): they are dropped, and the codec gives out whatever it holds.
            m_hDecoder->FlushStream();
            TakePictures(ppPicture, pWidth, pHeight);
            return 0;
        }
        FeedPiece(position, pieceLength, ppPicture, pWidth, pHeight);
        position += pieceLength;
        remaining -= pieceLength;
    }
    m_hDecoder->EndStreamInput();
    TakePictures(ppPicture, pWidth, pHeight);
    return 0;
}

void C265Decode::FeedPiece(const uint8_t* pPiece, uint32_t nLength, uint8_t** ppPicture,
                           int32_t* pWidth, int32_t* pHeight) {
    bool bStalled = false;  // the parser took nothing last time
    while (nLength > 0) {
        const size_t taken = m_hDecoder->SendStream(pPiece, nLength);
        TakePictures(ppPicture, pWidth, pHeight);
        // Taking nothing once is normal (an access unit ended in bytes taken before); twice in a
        // row would never end.
        if (taken == 0) {
            if (bStalled) return;
            bStalled = true;
            continue;
        }
        bStalled = false;
        pPiece += taken;
        nLength -= static_cast<uint32_t>(taken);
    }
}

void C265Decode::TakePictures(uint8_t** ppPicture, int32_t* pWidth, int32_t* pHeight) {
    CodecPicture picture;
    while (m_hDecoder->ReceivePicture(picture) == CodecStatus::Ok) {
        TakePicture(picture, ppPicture, pWidth, pHeight);
    }
}

}  // namespace ortivel
