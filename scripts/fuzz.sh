#!/usr/bin/env bash
# Builds the fuzz targets with Clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# (in build-fuzz/) and runs one target, or each in turn, for MINUTES minutes on one core. New
# inputs that reach new code go to build-fuzz/fuzz-corpus/TARGET (the seed corpus in the source
# tree stays as it is); crashes, leaks and hangs are kept as files in fuzz-findings/TARGET/, each
# a reproducer: `build-fuzz/bin/TARGET FILE` runs it once. The figures of each run (executions,
# coverage, findings) are printed at the end and kept in fuzz-findings/TARGET/log.txt.
#   scripts/fuzz.sh [TARGET|all] [MINUTES]      (default: all, 30 minutes each)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-all}
minutes=${2:-30}

# The receive procedure's target talks over socket pairs; like every test, the fuzz targets run
# where only loopback exists.
if [ -z "${MIROVAN_IN_NETNS:-}" ]; then
  export MIROVAN_IN_NETNS=1
  exec "$root/scripts/netns-run.sh" bash "$0" "$@"
fi

build="${MIROVAN_FUZZ_BUILD:-$root/build-fuzz}"
findings="$root/fuzz-findings"
all_targets=(reader_fuzz record_list_fuzz stream_frame_fuzz download_saver_fuzz mp4_intake_fuzz
             decoder_fuzz)
declare -A corpus_of=(
  [reader_fuzz]=fuzz/link/corpus/reader_fuzz
  [record_list_fuzz]=fuzz/playback/corpus/record_list_fuzz
  [stream_frame_fuzz]=fuzz/playback/corpus/stream_frame_fuzz
  [download_saver_fuzz]=fuzz/download/corpus/download_saver_fuzz
  [mp4_intake_fuzz]=fuzz/mp4/corpus/mp4_intake_fuzz
  [decoder_fuzz]=fuzz/decoder/corpus/decoder_fuzz
)
if [ "$target" = all ]; then
  targets=("${all_targets[@]}")
elif [ -n "${corpus_of[$target]:-}" ]; then
  targets=("$target")
else
  echo "unknown target '$target'; one of: ${all_targets[*]} all" >&2
  exit 2
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMIROVAN_LIBFUZZER=ON -DMIROVAN_SANITIZE=ON -DMIROVAN_BUILD_TESTS=OFF \
  -DMIROVAN_BUILD_BENCH=OFF -DMIROVAN_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j"${MIROVAN_FUZZ_JOBS:-2}" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  work="$build/fuzz-corpus/$t"
  out="$findings/$t"
  mkdir -p "$work" "$out"
  echo "== $t: $minutes min"
  # -timeout: an input that takes longer is a hang; -rss_limit_mb: more memory is a finding.
  # A finding ends the run, so the run goes on as a new one until the minutes are used up.
  end=$(( $(date +%s) + minutes * 60 ))
  : >"$out/log.txt"
  while [ "$(date +%s)" -lt "$end" ]; do
    left=$(( end - $(date +%s) ))
    set +e
    "$build/bin/$t" -max_total_time="$left" -timeout=10 -rss_limit_mb=2560 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$out/" "$work" "$root/${corpus_of[$t]}" \
      >>"$out/log.txt" 2>&1
    code=$?
    set -e
    [ "$code" -eq 0 ] && break
    status=1
    echo "   finding (exit $code), see $out/log.txt" >&2
  done
  stat() { grep -E "^$1" "$out/log.txt" | awk '{ s += $NF } END { print s + 0 }'; }
  cov=$(grep -oE 'cov: [0-9]+' "$out/log.txt" | tail -1 | awk '{ print $2 }')
  ft=$(grep -oE 'ft: [0-9]+' "$out/log.txt" | tail -1 | awk '{ print $2 }')
  found=$(find "$out" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | wc -l)
  echo "   executions $(stat stat::number_of_executed_units:)  coverage ${cov:-0} edges," \
    "${ft:-0} features  corpus $(find "$work" -type f | wc -l) inputs  findings $found"
done
exit $status
