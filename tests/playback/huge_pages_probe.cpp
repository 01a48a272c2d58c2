// Starts as a program does, then prints the tunables it runs with (its environment as the
// start-up found it, after any restart) and what its environment holds after the start-up.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "playback/huge_pages_start.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "(unset)";
}

}  // namespace

int main(int /*argc*/, char** argv) {
    const std::string started = Env("GLIBC_TUNABLES");
    UseHugePagesForLargeBlocks(argv);
    std::printf("started %s\nnow %s\nmarker %s\nargs %s\n", started.c_str(),
                Env("GLIBC_TUNABLES").c_str(), Env("MIROVAN_TUNABLES_BEFORE").c_str(),
                argv[1] ? argv[1] : "");
    return 0;
}
