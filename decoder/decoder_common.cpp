/*
 * Holds the code the three decoders share: debug text output, conversion of a codec picture into
 * the packed output layout, and the lifecycle of the output buffer and codec instance behind
 * CCodecDecoder. Each derived Init calls SetUpBuffer and then CreateCodec, so the size is stored
 * before the codec is made for it. Resize and the destructor go through Release, which frees the
 * buffer and drops the codec. ResizeOutBuf changes m_nWidth and m_nHeight together with the buffer
 * it allocates, keeping the stored size in step with that allocation.
 */
#include <cstdio>
#include <string>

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

// Only Failed is written out; any other status passes silently.
void ReportFailure(const CodecAdapter& adapter, CodecStatus status) {
    if (status == CodecStatus::Failed)
        DebugOutput(("Ortivel: " + adapter.LastError() + "\n").c_str());
}

bool ConvertPicture(const CodecPicture& picture, uint8_t* pOutBuf) {
    // Two bytes per pixel with no row padding: a 1920-pixel-wide picture gives rows of 3840 bytes.
    const int32_t dstStride = picture.nWidth * 2;
    // Fast path only for 4:2:0 whose chroma stride is exactly half the luma stride, for example
    // 1920 and 960; any other 4:2:0 stride takes the general converter.
    if (picture.nLayout == kLayout420 && picture.nChromaStride == picture.nYStride / 2) {
        PlanarToPackedYuy2(picture.pY, picture.nYStride, picture.pU, picture.pV, pOutBuf,
                           picture.nWidth, picture.nHeight, dstStride);
        return true;
    }
    // An unknown layout is reported by false, and pOutBuf is left untouched.
    if (picture.nLayout == kLayoutNone) return false;
    // The general converter takes the chroma subsampling as shifts, so this one call covers the
    // other layouts.
    AnyPlanarToPackedYuy2(picture.pY, picture.nYStride, picture.pU, picture.pV,
                          picture.nChromaStride, picture.nChromaShiftX, picture.nChromaShiftY,
                          pOutBuf, picture.nWidth, picture.nHeight, dstStride);
    return true;
}

namespace {

// Sized for a packed picture of width x height.
uint8_t* AllocOutBuf(BufferKind kind, int32_t nWidth, int32_t nHeight) {
    const size_t bytes = PackedPictureBytes(nWidth, nHeight);
    // The free must match the allocation: FreeOutBufOfKind picks the kind from the same template
    // argument.
    return kind == BufferKind::Aligned ? AllocAlignedBuffer(bytes) : AllocPlainBuffer(bytes);
}

void FreeOutBufOfKind(BufferKind kind, uint8_t* pOutBuf) {
    if (kind == BufferKind::Aligned) {
        FreeAlignedBuffer(pOutBuf);
    } else {
        FreePlainBuffer(pOutBuf);
    }
}

}  // namespace

template <CodecKind kCodec, BufferKind kBuffer>
CCodecDecoder<kCodec, kBuffer>::~CCodecDecoder() {
    Release();
}

template <CodecKind kCodec, BufferKind kBuffer>
int32_t CCodecDecoder<kCodec, kBuffer>::Resize(int32_t nWidth, int32_t nHeight) {
    // A Resize to the current size keeps the codec's state; any other size re-creates the buffer
    // and the codec through the derived Init.
    if (nWidth == m_nWidth && nHeight == m_nHeight) return 0;
    Release();
    Init(nWidth, nHeight);
    return 0;
}

template <CodecKind kCodec, BufferKind kBuffer>
void CCodecDecoder<kCodec, kBuffer>::Release() {
    FreeOutBuf();
    m_hDecoder.reset();
}

template <CodecKind kCodec, BufferKind kBuffer>
void CCodecDecoder<kCodec, kBuffer>::FreeOutBuf() {
    FreeOutBufOfKind(kBuffer, m_pOutBuf);
    m_pOutBuf = nullptr;
}

template <CodecKind kCodec, BufferKind kBuffer>
void CCodecDecoder<kCodec, kBuffer>::SetUpBuffer(int32_t nWidth, int32_t nHeight) {
    m_hDecoder.reset();
    ResizeOutBuf(nWidth, nHeight);
}

template <CodecKind kCodec, BufferKind kBuffer>
bool CCodecDecoder<kCodec, kBuffer>::CreateCodec() {
    std::string error;
    // The codec is made for the stored size, so SetUpBuffer must run first.
    m_hDecoder = CodecAdapter::Create(kCodec, m_nWidth, m_nHeight, error);
    if (!m_hDecoder) DebugOutput(("Ortivel: no codec instance: " + error + "\n").c_str());
    return m_hDecoder != nullptr;
}

template <CodecKind kCodec, BufferKind kBuffer>
void CCodecDecoder<kCodec, kBuffer>::ResizeOutBuf(int32_t nWidth, int32_t nHeight) {
    FreeOutBuf();
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    // A size that PackedPictureBytes rejects leaves m_pOutBuf null, which TakePicture treats as
    // nothing to deliver.
    m_pOutBuf = AllocOutBuf(kBuffer, nWidth, nHeight);
}

template <CodecKind kCodec, BufferKind kBuffer>
void CCodecDecoder<kCodec, kBuffer>::TakePicture(const CodecPicture& picture, uint8_t** ppPicture,
                                                 int32_t* pWidth, int32_t* pHeight) {
    if (picture.nLayout == kLayoutNone) return;  // a format we cannot show: as a decode error
    // The size is written before the size check, so the caller learns a new size even when this
    // picture is not delivered.
    if (pWidth) *pWidth = picture.nWidth;
    if (pHeight) *pHeight = picture.nHeight;
    if (picture.nWidth != m_nWidth || picture.nHeight != m_nHeight) {
        // Only the buffer follows the new size: re-creating the codec would throw away the
        // parameter sets and reference pictures, and nothing would decode until the next key frame.
        ResizeOutBuf(picture.nWidth, picture.nHeight);
        if (ppPicture) *ppPicture = nullptr;
        return;
    }
    if (!m_pOutBuf) {  // no buffer: sizes are reported, nothing is delivered
        if (ppPicture) *ppPicture = nullptr;
        return;
    }
    // The result is not needed: kLayoutNone has already returned above.
    ConvertPicture(picture, m_pOutBuf);
    if (ppPicture) *ppPicture = m_pOutBuf;
}

// Each derived decoder's base must be one of these three combinations, since the members are
// defined only here.
template class CCodecDecoder<CodecKind::H264, BufferKind::Aligned>;
template class CCodecDecoder<CodecKind::Hevc, BufferKind::Plain>;
template class CCodecDecoder<CodecKind::Mjpeg, BufferKind::Aligned>;

}  // namespace ortivel
