// Output picture buffers of the decoders.
//
// The H.264 and JPEG decoders use a zero-filled buffer whose start is moved to a 16-byte boundary
// inside a larger block, with the distance (1 to 16) kept in the byte just before the start so
// the block can be found again when freeing. The H.265 decoder uses a plain allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ortivel {

// Bytes of a packed 4:2:2 picture of width x height; 0 (no buffer) for a size of 0 or less or
// for more pixels than the codecs accept (8192 x 8192).
size_t PackedPictureBytes(int32_t nWidth, int32_t nHeight);

// A block of size + 16 bytes with the buffer placed by AlignInBlock, zero-filled unless cleared
// is false; null when the allocation fails or size is 0.
uint8_t* AllocAlignedBuffer(size_t size, bool cleared = true);
// Frees a buffer from AllocAlignedBuffer; null is ignored.
void FreeAlignedBuffer(uint8_t* pBuffer);

// Places the buffer in a block of at least size + 16 bytes: at the next 16-byte boundary, or 16
// bytes in when the block already starts on one, and records the distance in the byte before.
uint8_t* AlignInBlock(uint8_t* pBlock);
// The block that AlignInBlock placed the buffer in.
uint8_t* BlockOfAligned(uint8_t* pBuffer);

// Plain allocation, neither aligned nor cleared; null when it fails or size is 0.
uint8_t* AllocPlainBuffer(size_t size);
void FreePlainBuffer(uint8_t* pBuffer);

}  // namespace ortivel
