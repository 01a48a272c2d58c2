// Ortivel, the decoder library: its public interface.
//
// The program and the library are both built from this one declaration of CDecoder: the program
// calls the virtual operations of an object that the library made, so the order of the virtual
// operations and the object layout are part of the interface between the two and must not change.
//
// Use: new_decoder(type) -> Init(width, height) -> any number of Decode(...) -> delete_decoder.
// Decode writes the size of each picture the codec reports and, when the picture is delivered, a
// pointer to a packed 4:2:2 picture (YUY2 byte order Y0 U Y1 V, rows of width * 2 bytes without
// gaps) inside the decoder's own buffer, valid until the next call on that decoder.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#if defined(ORTIVEL_BUILDING)
#define ORTIVEL_API __declspec(dllexport)
#else
#define ORTIVEL_API __declspec(dllimport)
#endif
#else
#define ORTIVEL_API __attribute__((visibility("default")))
#endif

// Decoder type codes for new_decoder.
enum {
    DECODER_H264 = 0,   // H.264 byte stream with start codes
    DECODER_H265 = 1,   // H.265 byte stream with start codes
    DECODER_MJPEG = 2,  // one baseline JPEG picture per frame
};

class CDecoder {
public:
    CDecoder() = default;
    CDecoder(const CDecoder&) = delete;
    CDecoder& operator=(const CDecoder&) = delete;

    // Feeds one compressed frame and converts each picture the codec returns. The width, height
    // and picture out-parameters are written only when the codec reports a picture, so the caller
    // initialises them; after a call that reported a size, *ppPicture holds this call's picture or
    // null (no picture delivered). The result carries no error meaning.
    virtual int32_t Decode(const uint8_t* pData, uint32_t nLength, uint8_t** ppPicture,
                           int32_t* pWidth, int32_t* pHeight) {
        (void)pData, (void)nLength, (void)ppPicture, (void)pWidth, (void)pHeight;
        return 1;
    }
    // Re-creates the decoder for another picture size; nothing happens for the current size.
    virtual int32_t Resize(int32_t nWidth, int32_t nHeight) {
        (void)nWidth, (void)nHeight;
        return 0;
    }
    // Sets the decoder up for a picture size; false when the codec could not be created, in which
    // case the caller releases the decoder.
    virtual bool Init(int32_t nWidth, int32_t nHeight) {
        (void)nWidth, (void)nHeight;
        return true;
    }
    virtual ~CDecoder() = default;
    // Stores the library-wide lock handed over by new_decoder.
    virtual void SetLock(void* pLock) { m_pLock = pLock; }

protected:
    void* m_pLock = nullptr;
};

extern "C" {
// A new decoder for one of the DECODER_* codes, or null for any other value. Call Init next.
ORTIVEL_API CDecoder* new_decoder(int32_t nType);
// Destroys a decoder made by new_decoder; null is ignored.
ORTIVEL_API void delete_decoder(CDecoder* pDecoder);
// Kept for callers of the library; the library needs no global lock of its own.
ORTIVEL_API void InitDecoderGlobalLock(void);
// Destroys the library-wide lock if one exists; safe to call any number of times.
ORTIVEL_API void DeleteDecoderGlobalLock(void);
}
