#!/usr/bin/env bash
# One entry point: installs what is missing, builds, then runs.
#   ./mirovan.sh demo    the program against the built-in device simulator on loopback
#   ./mirovan.sh test    every test, built with AddressSanitizer and UndefinedBehaviorSanitizer
#   ./mirovan.sh build   just the build (build/bin)
#   ./mirovan.sh bench   the benchmarks (build/bin)
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

build() {  # build <dir> [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

cmd=${1:-}
case "$cmd" in
  test)
    bash scripts/install-deps.sh
    build build-test -DCMAKE_BUILD_TYPE=Debug -DMIROVAN_SANITIZE=ON
    ctest --test-dir build-test -j "$jobs" --output-on-failure --timeout 600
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
  *)
    echo "usage: $0 demo|test|build|bench" >&2
    exit 2
    ;;
esac
