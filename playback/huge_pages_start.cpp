#include "playback/huge_pages_start.h"

#include <cstdlib>  // defines __GLIBC__ with glibc

#if defined(__linux__) && defined(__GLIBC__)
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
// Each setting as name and value; see the header for why.
constexpr std::pair<const char*, const char*> kMallocSettings[] = {
    {"glibc.malloc.hugetlb", "1"},
    {"glibc.malloc.arena_max", "1"},
    {"glibc.malloc.mmap_threshold", "33554432"},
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

#else

void UseHugePagesForLargeBlocks(char** /*argv*/) {}

#endif
