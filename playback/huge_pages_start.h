// Start-up of the programs that decode video. On Linux with glibc, malloc backs its large blocks
// with huge pages only when glibc's "glibc.malloc.hugetlb" tunable is set as the program starts.
// Decoding a 4K picture puts tens of megabytes of the codec's own tables and pictures into fresh
// memory: on huge pages that costs a few hundred page faults instead of thousands, which brings
// the first picture of a 4K recording sooner, and the decoder's reads miss the TLB less.
#pragma once

// Runs the program again in place (the same process and arguments) with the tunable added to its
// environment, once; then puts the environment back as it was, so programs started from it do not
// inherit the setting. Returns at once where the tunable is already set (the user's own choice
// stands), under valgrind, on other systems, and when the restart fails. Call first thing in
// main, before any thread exists.
void UseHugePagesForLargeBlocks(char** argv);
