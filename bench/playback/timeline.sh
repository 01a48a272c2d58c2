#!/usr/bin/env bash
# A click on the timeline to the first picture of the place clicked, against the device simulator
# on loopback (1080p25 H.264, a key frame every 2 s): median and worst over CLICKS clicks, with
# as many seeks by the slider's release, measured the same way in the same run, as reference.
# Runs in a private network namespace (loopback only) under Xvfb.
#   bench/playback/timeline.sh BIN_DIR        (TIMELINE_BENCH_CLICKS=20 by default)
set -euo pipefail
bin=$(cd "${1:?usage: timeline.sh BIN_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
clicks=${TIMELINE_BENCH_CLICKS:-20}

if [ -z "${MIROVAN_IN_TIMELINE_NETNS:-}" ]; then
  export MIROVAN_IN_TIMELINE_NETNS=1
  exec "$root/scripts/netns-run.sh" xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$@"
fi

data="$bin/../bench-data/timeline"
recordings="$data/recordings"
mkdir -p "$recordings"
# What the window remembers goes to a folder of the benchmark's own, not the user's settings.
export XDG_CONFIG_HOME="$data/config"
video="$recordings/2030-01-03 10-00-00 bench.mp4"
if [ ! -s "$video" ]; then
  echo "making the 1080p25 recording (once)..." >&2
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t 90 \
    -c:v libx264 -preset veryfast -b:v 4M -g 50 -keyint_min 50 -sc_threshold 0 -bf 0 \
    -pix_fmt yuv420p "$data/part.mp4"
  mv "$data/part.mp4" "$video"
fi

"$bin/mirovan-devicesim" --recordings "$recordings" >/dev/null &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
sleep 0.5

ours=$("$bin/timeline_bench" 127.0.0.1 2030-01-03 "$clicks")
field() { awk -v k="$1" '$1 == k { print $2 }' <<<"$ours"; }
echo "timeline: click to the first picture of the new place, 1080p25 H.264, key frames 2 s apart, $clicks clicks"
printf "  %-26s median %7s ms   worst %7s ms   missed %s\n" \
  "timeline click" "$(field timeline_click_median_ms)" "$(field timeline_click_worst_ms)" \
  "$(field timeline_click_missed)" \
  "slider release (reference)" "$(field slider_release_median_ms)" \
  "$(field slider_release_worst_ms)" "$(field slider_release_missed)"
