// The three decoder classes behind new_decoder and what they share.
#pragma once

#include <memory>

#include "decoder/codec_adapter.h"
#include "decoder/ortivel.h"

namespace ortivel {

// Debug text for developers (the debugger output channel on Windows, standard error here).
void DebugOutput(const char* text);
// Writes the adapter's last error to the debug output when `status` is Failed.
void ReportFailure(const CodecAdapter& adapter, CodecStatus status);

// Converts a decoded picture into a packed 4:2:2 picture of picture.nWidth * 2 bytes per row at
// pOutBuf, which must hold PackedPictureBytes of the picture's size. False for kLayoutNone.
bool ConvertPicture(const CodecPicture& picture, uint8_t* pOutBuf);

// The two kinds of output buffer (output_buffer.h).
enum class BufferKind { Aligned, Plain };

// What the three decoders share: the fields each of them adds to CDecoder (in this order), their
// set-up for a picture size, Resize and the release at the end. kCodec is the codec the instance
// is made for, kBuffer the kind of output buffer.
template <CodecKind kCodec, BufferKind kBuffer>
class CCodecDecoder : public CDecoder {
public:
    ~CCodecDecoder() override;
    // Nothing for the current size; otherwise the buffer and the codec instance are released and
    // Init makes them anew for the new size.
    int32_t Resize(int32_t nWidth, int32_t nHeight) override;

protected:
    CCodecDecoder() = default;

    // First part of Init: drops what an earlier Init made (so a second Init leaks nothing), takes
    // the size and allocates the output buffer for it.
    void SetUpBuffer(int32_t nWidth, int32_t nHeight);
    // Second part of Init: the codec instance for the size taken; false when it cannot be made.
    bool CreateCodec();
    // A new picture size while the codec keeps its state: only the output buffer follows it.
    void ResizeOutBuf(int32_t nWidth, int32_t nHeight);

    // The H.264 and H.265 decoders' handling of one picture from the codec: report its size;
    // convert and deliver it when it has the decoder's size; otherwise take the new size,
    // re-allocate the output buffer for it while the codec keeps its state (parameter sets,
    // reference pictures), and deliver nothing for this picture (a picture delivered earlier in
    // the call is withdrawn).
    void TakePicture(const CodecPicture& picture, uint8_t** ppPicture, int32_t* pWidth,
                     int32_t* pHeight);

    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    uint8_t* m_pOutBuf = nullptr;
    std::unique_ptr<CodecAdapter> m_hDecoder;

private:
    void Release();
    void FreeOutBuf();
};

// Made once, in decoder_common.cpp.
extern template class CCodecDecoder<CodecKind::H264, BufferKind::Aligned>;
extern template class CCodecDecoder<CodecKind::Hevc, BufferKind::Plain>;
extern template class CCodecDecoder<CodecKind::Mjpeg, BufferKind::Aligned>;

// H.264 byte stream: each frame is handed to the codec once, then every picture it can give is
// taken out in the same call; the caller sees the last one. 16-byte aligned, zero-filled buffer.
class C264Decode : public CCodecDecoder<CodecKind::H264, BufferKind::Aligned> {
public:
    int32_t Decode(const uint8_t* pData, uint32_t nLength, uint8_t** ppPicture, int32_t* pWidth,
                   int32_t* pHeight) override;
    bool Init(int32_t nWidth, int32_t nHeight) override;
};

// H.265 byte stream: each frame is cut into pieces (hevc_splitter.h) that go to the codec in
// place; pictures are collected after each step. Plain output buffer.
class C265Decode : public CCodecDecoder<CodecKind::Hevc, BufferKind::Plain> {
public:
    int32_t Decode(const uint8_t* pData, uint32_t nLength, uint8_t** ppPicture, int32_t* pWidth,
                   int32_t* pHeight) override;
    bool Init(int32_t nWidth, int32_t nHeight) override;

private:
    void FeedPiece(const uint8_t* pPiece, uint32_t nLength, uint8_t** ppPicture, int32_t* pWidth,
                   int32_t* pHeight);
    void TakePictures(uint8_t** ppPicture, int32_t* pWidth, int32_t* pHeight);
};

// One JPEG picture per frame. Delivers every picture it can convert, whatever its size.
// 16-byte aligned, zero-filled buffer.
class CMjpegDecode : public CCodecDecoder<CodecKind::Mjpeg, BufferKind::Aligned> {
public:
    int32_t Decode(const uint8_t* pData, uint32_t nLength, uint8_t** ppPicture, int32_t* pWidth,
                   int32_t* pHeight) override;
    bool Init(int32_t nWidth, int32_t nHeight) override;
};

}  // namespace ortivel
