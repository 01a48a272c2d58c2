#!/usr/bin/env bash
# `mirovan-cli verify` beside a manifest of 2 million lines (a folder that has been archived into
# for years, or one someone filled on purpose): wall time and peak memory, for a file of that
# folder and for the folder as a whole (each line names a file that is not there, so the folder's
# check prints 2 million FAILED lines, sent to /dev/null). The manifest is read line by line: time
# grows with its length, memory only with the number of files it names (the folder's check keeps
# one name per file; a file's check keeps nothing per line).
#   bench/verify/run.sh BIN_DIR [OLD_BIN_DIR]
# With OLD_BIN_DIR (a build of another commit) the same is measured there, in the same run.
# Measured once, Release builds, both in one run on a shared machine (load average ~25-50):
#   build                                  check    seconds  peak MB
#   249d147 (the whole manifest loaded)    FILE       31.0     1174
#                                          FOLDER     46.7     3178
#   line by line                           FILE        1.6       29
#                                          FOLDER     38.7      253
set -euo pipefail
bin=$(cd "${1:?usage: run.sh BIN_DIR [OLD_BIN_DIR]}" && pwd)
old=${2:-}
lines=${VERIFY_BENCH_LINES:-2000000}
data="$bin/../bench-data/verify"
folder="$data/folder"
mkdir -p "$folder"
if [ ! -s "$folder/mirovan-manifest.jsonl" ] || [ "$(wc -l <"$folder/mirovan-manifest.jsonl")" != "$((lines + 1))" ]; then
  echo "making the manifest of $lines lines (once)..." >&2
  printf 'payloads' >"$folder/kept.raw"
  sha=$(sha256sum "$folder/kept.raw" | cut -d' ' -f1)
  awk -v n="$lines" -v sha="$sha" 'BEGIN {
    for (i = 0; i < n; i++)
      printf "{\"file\":\"gone-%07d.raw\",\"recording\":\"2030-01-02 10:00:00 - 2030-01-02 10:04:00 r%d\",\"size\":8,\"sha256\":\"%s\",\"frames\":100,\"status\":\"complete\",\"device\":\"192.0.2.10\",\"mirovan\":\"0.1.0\",\"created\":\"2030-01-02T10:04:01Z\"}\n", i, i, sha
    printf "{\"file\":\"kept.raw\",\"recording\":\"kept\",\"size\":8,\"sha256\":\"%s\",\"frames\":0,\"status\":\"complete\"}\n", sha
  }' >"$folder/mirovan-manifest.jsonl.new"
  mv "$folder/mirovan-manifest.jsonl.new" "$folder/mirovan-manifest.jsonl"
fi

# Prints "seconds peak-MB" of one run.
measure() {
  /usr/bin/time -f '%e %M' -o "$data/time.txt" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$data/time.txt" | awk '{ printf "%8.2f %10.0f", $1, $2 / 1024 }'
}

printf '%-10s %-8s %8s %10s\n' "build" "check" "seconds" "peak MB"
for which in new old; do
  dir=$bin
  if [ "$which" = old ]; then
    [ -n "$old" ] || continue
    dir=$(cd "$old" && pwd)
  fi
  printf '%-10s %-8s %s\n' "$which" "FILE" "$(measure "$dir/mirovan-cli" verify "$folder/kept.raw")"
  printf '%-10s %-8s %s\n' "$which" "FOLDER" "$(measure "$dir/mirovan-cli" verify "$folder")"
done
echo "the figures of the whole manifest loaded at once (249d147) are at the head of this script"
