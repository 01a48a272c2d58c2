#include "playback/huge_pages_start.h"

#include <cstdlib>  // defines __GLIBC__ with glibc

#if defined(__linux__) && defined(__GLIBC__)
#include <unistd.h>

#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
// Each setting as name and value; see the header for why.
constexpr std::pair<const char*, const char*> kMallocSettings[] = {
    {"glibc.malloc.hugetlb", "1"},
    {"glibc.malloc.arena_max", "1"},
    {"glibc.malloc.mmap_threshold", "33554432"},
    {"glibc.malloc.trim_threshold", "67108864"},
};
// Set for the restarted program: "-" when there were no tunables before, else "=" and their value.
constexpr const char* kTunablesBefore = "MIROVAN_TUNABLES_BEFORE";

void RestoreTunables(const std::string& before) {
    if (before.rfind('=', 0) == 0) {
        setenv(kTunables, before.c_str() + 1, 1);
    } else {
        unsetenv(kTunables);
    }
    unsetenv(kTunablesBefore);
}

bool UnderValgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

// The given tunables with each of ours the user's own do not name.
std::string WithOurSettings(const std::string& given) {
    std::string value = given;
    for (const auto& [name, setting] : kMallocSettings) {
        if (given.find(std::string(name) + "=") != std::string::npos) continue;
        value += (value.empty() ? "" : ":") + std::string(name) + "=" + setting;
    }
    return value;
}

constexpr size_t kWarmUpChunk = size_t{1} << 20;

// Writes every page of `bytes` of heap in chunks the heap serves itself, then frees them; freed
// together they join the heap's free end. The volatile writes keep the compiler from leaving out
// the allocation.
void WarmHeap(size_t bytes) {
    std::vector<char*> chunks;
    for (size_t done = 0; done < bytes; done += kWarmUpChunk) {
        auto* chunk = static_cast<char*>(std::malloc(kWarmUpChunk));
        if (chunk == nullptr) break;
        for (size_t at = 0; at < kWarmUpChunk; at += 4096)
            static_cast<volatile char*>(chunk)[at] = 0;
        chunks.push_back(chunk);
    }
    for (char* chunk : chunks) std::free(chunk);
}

}  // namespace

void UseHugePagesForLargeBlocks(char** argv) {
    if (const char* before = std::getenv(kTunablesBefore)) {
        RestoreTunables(before);
        return;
    }
    const char* tunables = std::getenv(kTunables);
    const std::string given = tunables ? tunables : "";
    const std::string value = WithOurSettings(given);
    if (value == given || UnderValgrind()) return;
    const std::string before = tunables ? "=" + given : std::string("-");
    setenv(kTunablesBefore, before.c_str(), 1);
    setenv(kTunables, value.c_str(), 1);
    execv("/proc/self/exe", argv);
    RestoreTunables(before);  // not restarted: go on as we are
}

HeapWarmUp::HeapWarmUp(size_t bytes) {
    if (UnderValgrind()) return;
    try {
        worker_ = std::thread(WarmHeap, bytes);
    } catch (const std::system_error&) {
        // No thread to spare: the first picture faults its memory in itself.
    }
}

#else

void UseHugePagesForLargeBlocks(char** /*argv*/) {}

HeapWarmUp::HeapWarmUp(size_t /*bytes*/) {}

#endif

HeapWarmUp::~HeapWarmUp() {
    if (worker_.joinable()) worker_.join();
}
