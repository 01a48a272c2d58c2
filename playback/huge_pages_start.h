// Start-up of the programs that decode video. Decoding the first 4K picture puts tens of
// megabytes of the codec's own tables and pictures into fresh memory. On Linux with glibc, in
// blocks of 4 KB that costs thousands of page faults; on a virtual machine, where a fault costs
// 10-15 microseconds, that alone is 40-60 ms of the first picture. The start-up sets glibc's
// malloc so the codec's memory sits on huge pages instead:
//   glibc.malloc.hugetlb=1         heap growth and large blocks are advised as huge pages;
//   glibc.malloc.arena_max=1       every thread allocates from the main heap, which gets that
//                                  advice (the heaps of other threads' arenas do not);
//   glibc.malloc.mmap_threshold    blocks up to 32 MB come from that heap rather than from
//                                  mappings of their own, which are made of small pages.
// With it the first 4K picture takes a few hundred faults, and decodes in about half the time.
// glibc reads these settings only as the program starts.
#pragma once

// Runs the program again in place (the same process and arguments) with those of the settings
// above that the user's own GLIBC_TUNABLES does not name (the user's own choice stands), once;
// then puts the environment back as it was, so programs started from it do not inherit them.
// Returns at once where the user has named all of them, under valgrind, on other systems, and
// when the restart fails. Call first thing in main, before any thread exists.
void UseHugePagesForLargeBlocks(char** argv);
