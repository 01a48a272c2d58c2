#!/usr/bin/env bash
# A 60 s 1080p25 H.264 recording (about 4 Mbit/s, with AAC) downloaded from the simulator as MP4
# and as raw, against the loopback limit measured in the same run (download_bench). Runs itself in
# a private network namespace: the simulator listens on the standard ports, on loopback only.
#   bench/download/run.sh BIN_DIR        (DOWNLOAD_BENCH_ROUNDS=3 by default; medians reported)
set -euo pipefail
bin=$(cd "${1:?usage: run.sh BIN_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${DOWNLOAD_BENCH_ROUNDS:-3}
data="$bin/../bench-data/download"
recordings="$data/recordings"
mkdir -p "$recordings"
recording="$recordings/2030-01-01 10-00-00 bench.mp4"
if [ ! -s "$recording" ]; then
  echo "making the 60 s 1080p recording (once)..." >&2
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 -c:v libx264 -preset ultrafast \
    -b:v 4M -maxrate 4M -bufsize 4M -g 50 -bf 0 -pix_fmt yuv420p -c:a aac -ac 1 -b:a 64k \
    "$data/part.mp4"
  mv "$data/part.mp4" "$recording"
fi
exec "$root/scripts/netns-run.sh" "$bin/download_bench" "$recordings" "$data/out" "$rounds"
