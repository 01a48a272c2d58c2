#!/usr/bin/env bash
# Playback of 1080p25 H.264 from the device simulator in the main window under Xvfb, against
# ffplay playing the same file into a window of the same size, in the same run: CPU time of each
# whole program, the delay from the first frame's arrival to its picture on the screen, and our
# peak resident memory. Runs in a private network namespace (loopback only).
#   bench/playback/run.sh BIN_DIR        (PLAYBACK_BENCH_SECONDS=20 by default)
set -euo pipefail
bin=$(cd "${1:?usage: run.sh BIN_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${PLAYBACK_BENCH_SECONDS:-20}

if [ -z "${MIROVAN_IN_NETNS:-}" ]; then
  export MIROVAN_IN_NETNS=1
  exec "$root/scripts/netns-run.sh" xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$@"
fi

data="$bin/../bench-data/playback"
recordings="$data/recordings"
mkdir -p "$recordings"
# What the window remembers goes to a folder of the benchmark's own, not the user's settings.
export XDG_CONFIG_HOME="$data/config"
video="$recordings/2030-01-02 10-00-00 bench.mp4"
if [ ! -s "$video" ]; then
  echo "making the 1080p25 recording (once)..." >&2
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t $((seconds + 10)) \
    -c:v libx264 -preset veryfast -b:v 4M -g 50 -bf 0 -pix_fmt yuv420p "$data/part.mp4"
  mv "$data/part.mp4" "$video"
fi

"$bin/mirovan-devicesim" --recordings "$recordings" >/dev/null &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
sleep 0.5

ours=$("$bin/playback_bench" 127.0.0.1 2030-01-02 "$seconds")
area=$(awk '/^area/ { print $2 }' <<<"$ours")
ours_cpu=$(awk '/^cpu_seconds/ { print $2 }' <<<"$ours")

TIMEFORMAT='%U %S'
ffplay_times=$({ time SDL_AUDIODRIVER=dummy ffplay -v error -an -autoexit -t "$seconds" \
  -x "${area%x*}" -y "${area#*x}" "$video" >/dev/null 2>&1; } 2>&1)
ffplay_cpu=$(awk '{ print $1 + $2 }' <<<"$ffplay_times")

echo "playback: ${seconds} s of 1080p25 H.264 into a ${area} video area under Xvfb"
awk -v ours="$ours_cpu" -v theirs="$ffplay_cpu" -v s="$seconds" 'BEGIN {
  printf "  CPU, whole program   mirovan %6.2f s (%5.1f %% of a core)   ffplay %6.2f s (%5.1f %%)   ratio %.2f\n",
    ours, 100 * ours / s, theirs, 100 * theirs / s, ours / theirs
}'
echo "  arrival of the first drawn frame to its picture on screen: $(awk '/^drawn_frame_ms/ { print $2 }' <<<"$ours") ms"
echo "  arrival of the first frame to the first picture on screen: $(awk '/^first_picture_ms/ { print $2 }' <<<"$ours") ms" \
  "(a 1080-line H.264 decoder is made for 1088 lines and re-sizes itself on the first frame, which gives no picture)"
echo "  peak resident memory: $(awk '/^peak_rss_mb/ { print $2 }' <<<"$ours") MB"

echo
bash "$root/bench/playback/timeline.sh" "$bin"
