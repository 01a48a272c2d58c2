// The library's four exported functions.
#include <atomic>
#include <mutex>
#include <new>

#include "decoder/decoders.h"

namespace {

// The library-wide lock slot. Nothing in the library takes a lock, so nothing fills the slot;
// each decoder is handed its value at creation.
std::atomic<std::mutex*> g_pDecoderLock{nullptr};

}  // namespace

extern "C" {

ORTIVEL_API CDecoder* new_decoder(int32_t nType) {
    CDecoder* decoder = nullptr;
    switch (nType) {
        case DECODER_H264:
            decoder = new (std::nothrow) ortivel::C264Decode;
            break;
        case DECODER_H265:
            decoder = new (std::nothrow) ortivel::C265Decode;
            break;
        case DECODER_MJPEG:
            decoder = new (std::nothrow) ortivel::CMjpegDecode;
            break;
        default:
            return nullptr;
    }
    if (decoder) decoder->SetLock(g_pDecoderLock.load());
    return decoder;
}

ORTIVEL_API void delete_decoder(CDecoder* pDecoder) {
    delete pDecoder;
}

ORTIVEL_API void InitDecoderGlobalLock(void) {}

ORTIVEL_API void DeleteDecoderGlobalLock(void) {
    delete g_pDecoderLock.exchange(nullptr);
}

}  // extern "C"
