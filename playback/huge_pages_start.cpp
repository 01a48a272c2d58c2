#include "playback/huge_pages_start.h"

#include <cstdlib>  // defines __GLIBC__ with glibc

#if defined(__linux__) && defined(__GLIBC__)
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kHugePages = "glibc.malloc.hugetlb=1";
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

}  // namespace

void UseHugePagesForLargeBlocks(char** argv) {
    if (const char* before = std::getenv(kTunablesBefore)) {
        RestoreTunables(before);
        return;
    }
    const char* tunables = std::getenv(kTunables);
    if ((tunables && std::strstr(tunables, "glibc.malloc.hugetlb")) || UnderValgrind()) return;
    const std::string before = tunables ? std::string("=") + tunables : std::string("-");
    const std::string value =
        tunables && *tunables ? std::string(tunables) + ":" + kHugePages : std::string(kHugePages);
    setenv(kTunablesBefore, before.c_str(), 1);
    setenv(kTunables, value.c_str(), 1);
    execv("/proc/self/exe", argv);
    RestoreTunables(before);  // not restarted: go on as we are
}

#else

void UseHugePagesForLargeBlocks(char** /*argv*/) {}

#endif
