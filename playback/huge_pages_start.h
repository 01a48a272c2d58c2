// Start-up of the programs that decode video. Decoding the first 4K picture puts tens of
// megabytes of the codec's own tables and pictures into fresh memory. On Linux with glibc, in
// blocks of 4 KB that costs thousands of page faults; on a virtual machine, where a fault costs
// 10-15 microseconds, that alone is 40-60 ms of the first picture. The start-up sets glibc's
// malloc so the codec's memory sits on huge pages instead:
//   glibc.malloc.hugetlb=1         heap growth and large blocks are advised as huge pages;
//   glibc.malloc.arena_max=1       every thread allocates from the main heap, which gets that
//                                  advice (the heaps of other threads' arenas do not);
//   glibc.malloc.mmap_threshold    blocks up to 32 MB come from that heap rather than from
//                                  mappings of their own, which are made of small pages;
//   glibc.malloc.trim_threshold    up to 64 MB freed at the heap's end stay with the program
//                                  (HeapWarmUp below, and the next decoder after a stop).
// With it the first 4K picture takes a few hundred faults, and decodes in about half the time.
// glibc reads these settings only as the program starts.
#pragma once

#include <cstddef>
#include <thread>

// Runs the program again in place (the same process and arguments) with those of the settings
// above that the user's own GLIBC_TUNABLES does not name (the user's own choice stands), once;
// then puts the environment back as it was, so programs started from it do not inherit them.
// Returns at once where the user has named all of them, under valgrind, on other systems, and
// when the restart fails. Call first thing in main, before any thread exists.
void UseHugePagesForLargeBlocks(char** argv);

// What the window's first picture needs of fresh memory, made present before it is needed: on
// a thread of its own, the program writes `bytes` of heap and hands them back to malloc, which
// keeps them at the heap's end (the trim threshold above) for the first decoder. On a virtual
// machine whose host backs memory only as the program first writes it, that write costs 2-3 ms
// per MB; for a 4K picture it would otherwise be paid while the first frame decodes. Only with
// glibc on Linux; elsewhere nothing happens.
class HeapWarmUp {
public:
    explicit HeapWarmUp(size_t bytes);
    HeapWarmUp(const HeapWarmUp&) = delete;
    HeapWarmUp& operator=(const HeapWarmUp&) = delete;
    ~HeapWarmUp();  // waits for the thread

private:
    std::thread worker_;
};

// What the first 4K picture takes from the heap: its output buffer, its first picture blocks
// and the codec's tables. Less left most of the first picture's cost in place (32 MB: the first
// 4K picture 100-120 ms after a large program ran, against 60-80 ms with 48 MB). A 1080p
// decoder uses about two thirds of it, so playing 1080p holds about 14 MB more than it needs.
constexpr size_t kFirstPictureHeapBytes = size_t{48} << 20;
