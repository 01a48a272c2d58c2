#include "decoder/hevc_splitter.h"

namespace ortivel {
namespace {

// Window values (last four bytes, bits 0 and 7 cleared) of a start code followed by a NAL unit of
// type 0 to 31 (video coding layer: slices), and of types 32, 33, 34 (VPS, SPS, PPS).
constexpr uint32_t kWindowMask = 0xFFFFFF7E;
constexpr uint32_t kFirstSliceWindow = 0x100;
constexpr uint32_t kLastSliceWindow = 0x13E;
constexpr uint32_t kVpsWindow = 0x140;
constexpr uint32_t kSpsWindow = 0x142;
constexpr uint32_t kPpsWindow = 0x144;
constexpr uint32_t kStartCodeAndHeaderBytes = 4;

}  // namespace

uint32_t NextPieceLength(const uint8_t* data, uint32_t size) {
    if (!data || size <= kStartCodeAndHeaderBytes) return 0;
    uint32_t window = 0xFFFFFFFF;
    bool hasSlice = false;
    bool hasParameterSet = false;
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t masked = window & kWindowMask;
        // A cut at i ends the piece before the start code, which began four bytes back.
        if (masked >= kFirstSliceWindow && masked <= kLastSliceWindow) {
            if (!hasSlice && !hasParameterSet) {
                hasSlice = true;
            } else if (i + 1 < size && (data[i + 1] & 0x80)) {  // first slice of a new picture
                return i - kStartCodeAndHeaderBytes;
            }
        }
        if ((masked == kVpsWindow || masked == kSpsWindow || masked == kPpsWindow) && !hasSlice) {
            if (hasParameterSet) return i - kStartCodeAndHeaderBytes;
            hasParameterSet = true;
        }
        window = (window << 8) | data[i];
    }
    return size;
}

}  // namespace ortivel
