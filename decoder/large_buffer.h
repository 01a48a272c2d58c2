// Memory for whole pictures. A block of 2 MB or more starts on a 2 MB boundary and the kernel is
// asked to back it with huge pages where it can (Linux): a 4K picture then costs a few page
// faults instead of thousands when it is first written, which on some machines is most of the
// time the first pictures of a stream take, and the decoder's reads of it miss the TLB less.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ortivel {

// Blocks from this size on get huge pages.
constexpr size_t kHugePageBytes = size_t{2} << 20;

// A block of `size` bytes, zero-filled when `cleared`; null when size is 0 or the allocation
// fails. Freed with FreeLargeBuffer.
uint8_t* AllocLargeBuffer(size_t size, bool cleared);
void FreeLargeBuffer(uint8_t* block);

}  // namespace ortivel
