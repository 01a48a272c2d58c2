#!/usr/bin/env bash
# One entry point: installs what is missing, builds, then runs.
#   ./mirovan.sh demo    the program against the built-in device simulator on loopback
#   ./mirovan.sh test    every test, built with AddressSanitizer and UndefinedBehaviorSanitizer
#                        (build-test); every test again, built as the program ships: Release, the
#                        options of `build` and of the package, no sanitizers (build-release-test);
#                        the threaded suites with ThreadSanitizer (build-tsan); then the Windows
#                        build of the portable parts, tested under Wine. Each pass runs even when
#                        an earlier one failed; the command fails if any did.
#   ./mirovan.sh build   just the build (build/bin)
#   ./mirovan.sh bench   the benchmarks (build/bin)
#   ./mirovan.sh package       the Debian package (build-package/mirovan_*.deb)
#   ./mirovan.sh package-test  the package, then installed into a fresh Debian 12 root and started
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
# Objects compiled in one clone or build tree serve the others from ccache: paths are hashed
# relative to the checkout, not to the folder it happens to lie in.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

build() {  # build <dir> [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

cmd=${1:-}
case "$cmd" in
  test)
    bash scripts/install-deps.sh
    failed=()
    pass() {  # pass <name> <command...>: runs one pass, timed; a failure is noted, not fatal
      local name=$1 start=$SECONDS; shift
      echo "== $name"
      if "$@"; then
        echo "== $name: passed in $((SECONDS - start)) s"
      else
        echo "== $name: FAILED after $((SECONDS - start)) s"
        failed+=("$name")
      fi
    }
    build build-test -DCMAKE_BUILD_TYPE=Debug -DMIROVAN_SANITIZE=ON
    pass "sanitizers (build-test)" \
      ctest --test-dir build-test -j "$jobs" --output-on-failure --timeout 600
    # What ships: the compiler options of `build` and of the package (Release, no sanitizers),
    # with the tests on. Faults that only optimised code shows (alignment, timing, code the
    # sanitizers' checks keep alive) are caught here.
    build build-release-test -DCMAKE_BUILD_TYPE=Release -DMIROVAN_BUILD_BENCH=OFF
    pass "release (build-release-test)" \
      ctest --test-dir build-release-test -j "$jobs" --output-on-failure --timeout 600
    # ThreadSanitizer cannot share a build with AddressSanitizer: a tree of its own, with only
    # the threaded suites (CTest label tsan) and what they need.
    cmake -S "$root" -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIROVAN_TSAN=ON \
      -DMIROVAN_BUILD_BENCH=OFF >/dev/null
    cmake --build build-tsan -j "$jobs" --target mirovan_tsan_suites
    pass "thread sanitizer (build-tsan)" \
      ctest --test-dir build-tsan -L tsan -j "$jobs" --output-on-failure --timeout 600
    pass "windows (build-windows, under Wine)" bash scripts/windows-tests.sh build-windows
    if [ ${#failed[@]} -gt 0 ]; then
      printf 'failed: %s\n' "${failed[@]}" >&2
      exit 1
    fi
    ;;
  build)
    bash scripts/install-deps.sh
    build build -DCMAKE_BUILD_TYPE=Release -DMIROVAN_BUILD_TESTS=OFF
    ;;
  demo)
    bash scripts/install-deps.sh
    build build -DCMAKE_BUILD_TYPE=Release -DMIROVAN_BUILD_TESTS=OFF
    exec bash scripts/demo.sh build/bin
    ;;
  bench)
    bash scripts/install-deps.sh
    build build -DCMAKE_BUILD_TYPE=Release -DMIROVAN_BUILD_TESTS=OFF
    exec bash scripts/bench.sh build/bin
    ;;
  package|package-test)
    bash scripts/install-deps.sh
    # Installed under /usr: the library goes to /usr/lib/<triplet>, where the loader looks anyway.
    cmake -S "$root" -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DMIROVAN_BUILD_TESTS=OFF -DMIROVAN_BUILD_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
    cmake --build build-package -j "$jobs" --target mirovan_installed
    rm -f build-package/mirovan_*.deb
    (cd build-package && cpack -G DEB >/dev/null)
    deb=$(ls build-package/mirovan_*.deb)
    echo "$deb"
    [ "$cmd" = package ] || bash scripts/deb-test.sh "$deb"
    ;;
  *)
    echo "usage: $0 demo|test|build|bench|package|package-test" >&2
    exit 2
    ;;
esac
