#include "decoder/large_buffer.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "decoder/page_warm_up.h"

namespace ortivel {
namespace {

// Zero-fills a fresh block with the second half on another thread: filling is mostly the cost of
// faulting in new pages, which two cores do in about half the time of one.
[[maybe_unused]] void ZeroFillOnTwoCores(uint8_t* block, size_t size) {
    const size_t half = size / 2;
    PageWarmUp secondHalf;
    secondHalf.Start(block + half, size - half);
    std::memset(block, 0, half);
    secondHalf.Finish();
}

}  // namespace

uint8_t* AllocLargeBuffer(size_t size, bool cleared) {
    if (size == 0) return nullptr;
#if defined(__linux__)
    if (size >= kHugePageBytes) {
        void* block = nullptr;
        if (posix_memalign(&block, kHugePageBytes, size) != 0) return nullptr;
        // Advice only: without huge pages the block works the same, with small pages.
        madvise(block, size & ~(kHugePageBytes - 1), MADV_HUGEPAGE);
        if (cleared) ZeroFillOnTwoCores(static_cast<uint8_t*>(block), size);
        return static_cast<uint8_t*>(block);
    }
#endif
    return static_cast<uint8_t*>(cleared ? std::calloc(size, 1) : std::malloc(size));
}

void FreeLargeBuffer(uint8_t* block) {
    std::free(block);
}

}  // namespace ortivel
