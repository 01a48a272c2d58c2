// Zero-fills a freshly allocated block on a thread of its own, so that the block's first use
// does not pay for faulting in its pages. A decoder's output buffer is first written only once
// its first picture has been decoded; filling it meanwhile on the other core takes that cost off
// the first picture. For a 4K packed picture that is 16 MB of fresh memory: 40 ms and more on a
// virtual machine whose host backs guest memory only as programs first write it (there, asking
// the kernel to make the pages present is not enough; only a write from the program is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

namespace ortivel {

class PageWarmUp {
public:
    PageWarmUp() = default;
    PageWarmUp(const PageWarmUp&) = delete;
    PageWarmUp& operator=(const PageWarmUp&) = delete;
    ~PageWarmUp();

    // Starts zero-filling size bytes at block, after the fill before has ended. Small blocks (or
    // no thread to spare) are filled at once. Null or 0: nothing.
    void Start(uint8_t* block, size_t size);
    // Waits for the fill to end. Call before the block is read, written or freed.
    void Finish();

private:
    std::thread worker_;
};

}  // namespace ortivel
