#!/usr/bin/env bash
# The offset between sound and picture at the outputs: 1080p25 H.264 recordings with a white
# flash and a 40 ms beep at the start of every second (one with AAC, one with G.711 A-law), played
# from the device simulator in the main window under Xvfb with sound going to a private
# PulseAudio null sink. Prints the median and the worst offset over the run for each.
# Positive: sound after picture. Runs in a private network namespace (loopback only).
#   bench/sound/run.sh BIN_DIR        (AV_OFFSET_SECONDS=60 by default)
set -euo pipefail
bin=$(cd "${1:?usage: run.sh BIN_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${AV_OFFSET_SECONDS:-60}

if [ -z "${MIROVAN_IN_NETNS:-}" ]; then
  export MIROVAN_IN_NETNS=1
  exec "$root/scripts/netns-run.sh" xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$@"
fi

data="$bin/../bench-data/sound"
recordings="$data/recordings"
mkdir -p "$recordings"
length=$((seconds > 60 ? seconds + 5 : 65))  # made once: long enough for the default run
flash="testsrc2=size=1920x1080:rate=25,eq=brightness=-0.35,drawbox=c=white:t=fill:enable='lt(mod(t\,1)\,0.04)'"
beep="sine=f=1000:r=48000,volume=enable='gte(mod(t\,1)\,0.04)':volume=0"
make() {  # name, audio options
  local out="$recordings/$1"
  [ -s "$out" ] && return
  echo "making $1 (once)..." >&2
  ffmpeg -nostdin -v error -y -f lavfi -i "$flash" -f lavfi -i "$beep" -t "$length" \
    -c:v libx264 -preset veryfast -b:v 4M -g 50 -bf 0 -pix_fmt yuv420p "${@:2}" \
    "$data/part.${1##*.}"
  mv "$data/part.${1##*.}" "$out"
}
make "2030-01-03 10-00-00 flash aac.mp4" -c:a aac -ac 1 -ar 48000
make "2030-01-03 11-00-00 flash alaw.mkv" -c:a pcm_alaw -ac 1 -ar 8000

"$bin/mirovan-devicesim" --recordings "$recordings" >/dev/null &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
sleep 0.5

echo "A/V offset at the outputs, 1080p25 H.264, ${seconds} s of flashes each (ms, + = sound late)"
printf "  %-14s %8s %8s %8s %8s %7s\n" codec median min max worst pairs
for run in "0 AAC" "1 G.711A"; do
  set -- $run
  out=$("$bin/av_offset_bench" 127.0.0.1 2030-01-03 "$1" "$seconds")
  awk -v codec="$2" '/^summary/ { m=$3; lo=$5; hi=$7; w=$9 } /^flashes/ { p=$6 }
    /^frames/ { d=$0 }
    END { printf "  %-14s %8.1f %8.1f %8.1f %8.1f %7d   (%s)\n", codec, m, lo, hi, w, p, d }' <<<"$out"
done
