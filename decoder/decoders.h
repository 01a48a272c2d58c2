// The three decoder classes behind new_decoder and what they share.
#pragma once

#include <memory>

#include "decoder/codec_adapter.h"
#include "decoder/ortivel.h"

namespace ortivel {

// Debug text for developers (the debugger output channel on Windows, standard error here).
void DebugOutput(const char* text);

// Converts a decoded picture into a packed 4:2:2 picture of picture.nWidth * 2 bytes per row at
// pOutBuf, which must hold PackedPictureBytes of the picture's size. False for kLayoutNone.
bool ConvertPicture(const CodecPicture& picture, uint8_t* pOutBuf);

// The two kinds of output buffer (output_buffer.h), sized for a packed picture of width x height.
enum class BufferKind { Aligned, Plain };
uint8_t* AllocOutBuf(BufferKind kind, int32_t nWidth, int32_t nHeight);
void FreeOutBuf(BufferKind kind, uint8_t* pOutBuf);

// The H.264 and H.265 decoders' handling of one picture from the codec: report its size; convert
// and deliver it when it has the decoder's size; otherwise take the new size, re-allocate the
// output buffer for it while the codec keeps its state (parameter sets, reference pictures), and
// deliver nothing for this picture (a picture delivered earlier in the call is withdrawn).
void TakePicture(const CodecPicture& picture, BufferKind kind, int32_t& nWidth, int32_t& nHeight,
                 uint8_t*& pOutBuf, uint8_t** ppPicture, int32_t* pWidth, int32_t* pHeight);

// H.264 byte stream: each frame is handed to the codec once, then every picture it can give is
// taken out in the same call; the caller sees the last one.
class C264Decode : public CDecoder {
public:
    C264Decode() = default;
    ~C264Decode() override;
    int32_t Decode(const uint8_t* pData, uint32_t nLength, uint8_t** ppPicture, int32_t* pWidth,
                   int32_t* pHeight) override;
    int32_t Resize(int32_t nWidth, int32_t nHeight) override;
    bool Init(int32_t nWidth, int32_t nHeight) override;

private:
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    uint8_t* m_pOutBuf = nullptr;  // 16-byte aligned, zero-filled
    std::unique_ptr<CodecAdapter> m_hDecoder;
};

// H.265 byte stream: each frame is cut into pieces (hevc_splitter.h) that go to the codec in
// place; pictures are collected after each step.
class C265Decode : public CDecoder {
public:
    C265Decode() = default;
    ~C265Decode() override;
    int32_t Decode(const uint8_t* pData, uint32_t nLength, uint8_t** ppPicture, int32_t* pWidth,
                   int32_t* pHeight) override;
    int32_t Resize(int32_t nWidth, int32_t nHeight) override;
    bool Init(int32_t nWidth, int32_t nHeight) override;

private:
    void FeedPiece(const uint8_t* pPiece, uint32_t nLength, uint8_t** ppPicture, int32_t* pWidth,
                   int32_t* pHeight);
    void TakePictures(uint8_t** ppPicture, int32_t* pWidth, int32_t* pHeight);

    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    uint8_t* m_pOutBuf = nullptr;  // plain allocation
    std::unique_ptr<CodecAdapter> m_hDecoder;
};

// One JPEG picture per frame. Delivers every picture it can convert, whatever its size.
class CMjpegDecode : public CDecoder {
public:
    CMjpegDecode() = default;
    ~CMjpegDecode() override;
    int32_t Decode(const uint8_t* pData, uint32_t nLength, uint8_t** ppPicture, int32_t* pWidth,
                   int32_t* pHeight) override;
    int32_t Resize(int32_t nWidth, int32_t nHeight) override;
    bool Init(int32_t nWidth, int32_t nHeight) override;

private:
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    uint8_t* m_pOutBuf = nullptr;  // 16-byte aligned, zero-filled
    std::unique_ptr<CodecAdapter> m_hDecoder;
};

}  // namespace ortivel
