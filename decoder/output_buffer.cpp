#include "decoder/output_buffer.h"

#include <cstdlib>

namespace ortivel {

constexpr size_t kAlignment = 16;
// No picture larger than the codecs accept (8192 x 8192 pixels) gets a buffer.
constexpr size_t kMaxPixels = size_t{8192} * 8192;

size_t PackedPictureBytes(int32_t nWidth, int32_t nHeight) {
    if (nWidth <= 0 || nHeight <= 0) return 0;
    const size_t pixels = size_t(nWidth) * size_t(nHeight);
    return pixels <= kMaxPixels ? pixels * 2 : 0;
}

uint8_t* AlignInBlock(uint8_t* pBlock) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(pBlock);
    // 1 to 16: a block already on a boundary still gets a byte in front to hold the distance.
    const size_t distance = kAlignment - (address % kAlignment);
    uint8_t* buffer = pBlock + distance;
    buffer[-1] = static_cast<uint8_t>(distance);
    return buffer;
}

uint8_t* BlockOfAligned(uint8_t* pBuffer) {
    return pBuffer - pBuffer[-1];
}

uint8_t* AllocAlignedBuffer(size_t size, bool cleared) {
    if (size == 0) return nullptr;
    void* block = cleared ? std::calloc(size + kAlignment, 1) : std::malloc(size + kAlignment);
    return block ? AlignInBlock(static_cast<uint8_t*>(block)) : nullptr;
}

void FreeAlignedBuffer(uint8_t* pBuffer) {
    if (pBuffer) std::free(BlockOfAligned(pBuffer));
}

uint8_t* AllocPlainBuffer(size_t size) {
    return size == 0 ? nullptr : static_cast<uint8_t*>(std::malloc(size));
}

void FreePlainBuffer(uint8_t* pBuffer) {
    std::free(pBuffer);
}

}  // namespace ortivel
