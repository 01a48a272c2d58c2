#!/usr/bin/env bash
# The soak: MINUTES of playback with speed changes, seeks and pauses plus a download loop (MP4 and
# raw in turn), through the cores, against the device simulator serving a 640x360 H.264 + AAC
# recording and a picture. Resident memory, open descriptors and threads of the driver are
# sampled at the start and once a minute (SOAK_SAMPLE_SECONDS), printed as a table and kept in
# soak.tsv beside the recordings; the goal is flat figures after the first minute. Runs in a
# private network namespace (loopback only).
#   bench/soak/run.sh BIN_DIR [MINUTES]        (default 30 minutes)
set -euo pipefail
bin=$(cd "${1:?usage: run.sh BIN_DIR [MINUTES]}" && pwd)
minutes=${2:-30}
root=$(cd "$(dirname "$0")/../.." && pwd)
sample=${SOAK_SAMPLE_SECONDS:-60}

if [ -z "${MIROVAN_IN_NETNS:-}" ]; then
  export MIROVAN_IN_NETNS=1
  exec "$root/scripts/netns-run.sh" bash "$0" "$@"
fi

data="$bin/../bench-data/soak"
recordings="$data/recordings"
mkdir -p "$recordings"
video="$recordings/2030-01-03 10-00-00 soak.mp4"
if [ ! -s "$video" ]; then
  echo "making the 60 s 640x360 recording (once)..." >&2
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25" \
    -f lavfi -i "sine=f=440:r=48000" -t 60 -c:v libx264 -preset veryfast -g 50 -bf 0 \
    -pix_fmt yuv420p -c:a aac -ac 1 "$data/part.mp4"
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=640x360" -frames:v 1 \
    "$recordings/2030-01-03 11-00-00 still.jpg"
  mv "$data/part.mp4" "$video"
fi

"$bin/mirovan-devicesim" --recordings "$recordings" >/dev/null &
sim=$!
folder=$(mktemp -d)
trap 'kill $sim 2>/dev/null || true; rm -rf "$folder"' EXIT
sleep 0.5

"$bin/soak_driver" 127.0.0.1 $((minutes * 60)) "$folder" >"$data/driver.txt" 2>"$data/driver.log" &
driver=$!

table="$data/soak.tsv"
printf "minute\trss_kb\tfds\tthreads\n" >"$table"
started=$(date +%s)
next=$started
while kill -0 "$driver" 2>/dev/null; do
  if [ "$(date +%s)" -ge "$next" ]; then
    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$driver/status" 2>/dev/null || true)
    threads=$(awk '/^Threads/ { print $2 }' "/proc/$driver/status" 2>/dev/null || true)
    fds=$(find "/proc/$driver/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
    [ -n "$rss" ] && awk -v t=$(( $(date +%s) - started )) -v s="$sample" -v r="$rss" -v f="$fds" \
      -v n="$threads" 'BEGIN { printf "%.0f\t%s\t%s\t%s\n", t / s, r, f, n }' >>"$table"
    next=$((next + sample))
  fi
  sleep 1
done
set +e
wait "$driver"
code=$?
set -e

echo "soak: $minutes min of playback with speed changes and seeks plus a download loop"
column -t "$table" | sed 's/^/  /'
sed 's/^/  /' "$data/driver.txt"
awk 'NR == 3 { first = $2 } NR > 2 { last = $2 } END {
  if (first) printf "  resident memory from minute 1 to the end: %+d kB\n", last - first }' "$table"
if [ "$code" -ne 0 ]; then
  echo "  the driver reported failures (exit $code):"
  sed 's/^/    /' "$data/driver.log" | tail -20
fi
exit "$code"
