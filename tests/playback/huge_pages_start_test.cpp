// The start-up that asks glibc for huge pages: the program runs again once with the tunables set,
// keeps its arguments, and hands its own children the environment it was given.
#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

namespace {

using testing_support::CommandResult;
using testing_support::Quote;
using testing_support::RunCommand;

// The malloc settings the start-up adds, in its order.
#define OUR_TUNABLES                                                                        \
    "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=1:glibc.malloc.mmap_threshold=33554432:" \
    "glibc.malloc.trim_threshold=67108864"

TEST(HugePagesStart, RestartsOnceWithTheTunablesAndPutsTheEnvironmentBack) {
#if !defined(__linux__) || !defined(__GLIBC__)
    GTEST_SKIP() << "huge pages are asked of glibc on Linux only";
#endif
    struct Case {
        const char* given;    // GLIBC_TUNABLES as the user starts the program; null: unset
        const char* started;  // the tunables the program then runs with
        const char* now;      // its environment after the start-up
    } cases[] = {
        {nullptr, OUR_TUNABLES, "(unset)"},
        {"", OUR_TUNABLES, ""},
        {"glibc.malloc.check=0", "glibc.malloc.check=0:" OUR_TUNABLES, "glibc.malloc.check=0"},
        // The user's own choice of one stands; the others are added.
        {"glibc.malloc.hugetlb=0",
         "glibc.malloc.hugetlb=0:glibc.malloc.arena_max=1:glibc.malloc.mmap_threshold=33554432:"
         "glibc.malloc.trim_threshold=67108864",
         "glibc.malloc.hugetlb=0"},
        // All named by the user: no restart.
        {"glibc.malloc.arena_max=4:glibc.malloc.mmap_threshold=0:glibc.malloc.hugetlb=0:"
         "glibc.malloc.trim_threshold=0",
         "glibc.malloc.arena_max=4:glibc.malloc.mmap_threshold=0:glibc.malloc.hugetlb=0:"
         "glibc.malloc.trim_threshold=0",
         "glibc.malloc.arena_max=4:glibc.malloc.mmap_threshold=0:glibc.malloc.hugetlb=0:"
         "glibc.malloc.trim_threshold=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "(unset)");
        const std::string env = c.given ? std::string("env GLIBC_TUNABLES='") + c.given + "' "
                                        : std::string("env -u GLIBC_TUNABLES ");
        const CommandResult run = RunCommand(env + Quote(HUGE_PAGES_PROBE) + " 'one arg'");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output, std::string("started ") + c.started + "\nnow " + c.now +
                                  "\nmarker (unset)\nargs one arg\n");
    }
}

}  // namespace
