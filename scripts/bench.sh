#!/usr/bin/env bash
# Runs every benchmark script bench/*/run.sh with the folder of the built programs, except the
# soak (bench/soak/run.sh), which runs for half an hour and is started on its own.
# usage: scripts/bench.sh [bin dir, default build/bin]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
for script in "$root"/bench/*/run.sh; do
  [ -x "$script" ] || continue
  [ "$script" = "$root/bench/soak/run.sh" ] && continue
  bash "$script" "$bin"
  echo
done
