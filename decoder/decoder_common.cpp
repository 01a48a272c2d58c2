#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "decoder/decoders.h"
#include "decoder/output_buffer.h"
#include "decoder/yuy2.h"

namespace ortivel {

void DebugOutput(const char* text) {
#if defined(_WIN32)
    OutputDebugStringA(text);
#else
    std::fputs(text, stderr);
#endif
}

bool ConvertPicture(const CodecPicture& picture, uint8_t* pOutBuf) {
    const int32_t dstStride = picture.nWidth * 2;
    if (picture.nLayout == kLayout420 && picture.nChromaStride == picture.nYStride / 2) {
        PlanarToPackedYuy2(picture.pY, picture.nYStride, picture.pU, picture.pV, pOutBuf,
                           picture.nWidth, picture.nHeight, dstStride);
        return true;
    }
    if (picture.nLayout == kLayoutNone) return false;
    AnyPlanarToPackedYuy2(picture.pY, picture.nYStride, picture.pU, picture.pV,
                          picture.nChromaStride, picture.nChromaShiftX, picture.nChromaShiftY,
                          pOutBuf, picture.nWidth, picture.nHeight, dstStride);
    return true;
}

uint8_t* AllocOutBuf(BufferKind kind, int32_t nWidth, int32_t nHeight) {
    const size_t bytes = PackedPictureBytes(nWidth, nHeight);
    return kind == BufferKind::Aligned ? AllocAlignedBuffer(bytes) : AllocPlainBuffer(bytes);
}

void FreeOutBuf(BufferKind kind, uint8_t* pOutBuf) {
    if (kind == BufferKind::Aligned) {
        FreeAlignedBuffer(pOutBuf);
    } else {
        FreePlainBuffer(pOutBuf);
    }
}

void TakePicture(const CodecPicture& picture, BufferKind kind, int32_t& nWidth, int32_t& nHeight,
                 uint8_t*& pOutBuf, uint8_t** ppPicture, int32_t* pWidth, int32_t* pHeight) {
    if (picture.nLayout == kLayoutNone) return;  // a format we cannot show: as a decode error
    if (pWidth) *pWidth = picture.nWidth;
    if (pHeight) *pHeight = picture.nHeight;
    if (picture.nWidth != nWidth || picture.nHeight != nHeight) {
        // Only the buffer follows the new size: re-creating the codec would throw away the
        // parameter sets and reference pictures, and nothing would decode until the next key frame.
        FreeOutBuf(kind, pOutBuf);
        nWidth = picture.nWidth;
        nHeight = picture.nHeight;
        pOutBuf = AllocOutBuf(kind, nWidth, nHeight);
        if (ppPicture) *ppPicture = nullptr;
        return;
    }
    if (!pOutBuf) {  // no buffer: sizes are reported, nothing is delivered
        if (ppPicture) *ppPicture = nullptr;
        return;
    }
    ConvertPicture(picture, pOutBuf);
    if (ppPicture) *ppPicture = pOutBuf;
}

}  // namespace ortivel
