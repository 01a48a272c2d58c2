#!/usr/bin/env bash
# The picture at full-screen size on a 1920x1080 Xvfb screen: 1080p25 H.264 and 4K25 H.265 from
# the device simulator, the video area alone on the screen with the picture fitted (as in full
# screen), unzoomed and zoomed 4x, against `ffplay -fs` playing the same file, back to back in
# the same run, repeated. CPU seconds of each whole program (user + system). Runs in a private
# network namespace (loopback only).
#   bench/mainwindow/picture_run.sh BIN_DIR   (PICTURE_BENCH_SECONDS=15, PICTURE_BENCH_ROUNDS=3)
set -euo pipefail
bin=$(cd "${1:?usage: picture_run.sh BIN_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${PICTURE_BENCH_SECONDS:-15}
rounds=${PICTURE_BENCH_ROUNDS:-3}

if [ -z "${MIROVAN_IN_NETNS:-}" ]; then
  export MIROVAN_IN_NETNS=1
  exec "$root/scripts/netns-run.sh" xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$@"
fi

data="$bin/../bench-data/picture"
recordings="$data/recordings"
mkdir -p "$recordings"
# make_recording FILE SIZE ENCODER_ARGS...: once, a testsrc2 recording long enough for a run.
make_recording() {
  local file=$1 size=$2
  shift 2
  [ -s "$file" ] && return
  echo "making $(basename "$file") (once)..." >&2
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -t $((seconds + 10)) \
    "$@" -pix_fmt yuv420p "$data/part.${file##*.}"
  mv "$data/part.${file##*.}" "$file"
}
h264="$recordings/2030-01-02 10-00-00 full-hd.mp4"
h265="$recordings/2030-01-03 10-00-00 uhd.mkv"
make_recording "$h264" 1920x1080 -c:v libx264 -preset veryfast -b:v 4M -g 50 -bf 0
make_recording "$h265" 3840x2160 -c:v libx265 -preset ultrafast -b:v 12M \
  -x265-params keyint=50:bframes=0:log-level=error

"$bin/mirovan-devicesim" --recordings "$recordings" >/dev/null &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
sleep 0.5

ours() {  # ours DATE ZOOM_PRESSES -> "CPU_SECONDS PICTURES_PAINTED"
  "$bin/picture_bench" 127.0.0.1 "$1" "$seconds" "$2" 2>/dev/null |
    awk '/^cpu_seconds/ { c = $2 } /^pictures_painted/ { p = $2 } END { print c, p }'
}
theirs() {  # theirs FILE -> "CPU_SECONDS PICTURES_SHOWN" (the frames of the run less its drops)
  local TIMEFORMAT='%U %S' times status=$data/ffplay-status.txt
  times=$({ time SDL_AUDIODRIVER=dummy ffplay -v info -stats -an -fs -autoexit -t "$seconds" "$1" \
    >/dev/null 2>"$status"; } 2>&1)
  local drops
  drops=$(tr '\r' '\n' <"$status" | sed -n 's/.*fd= *\([0-9]*\).*/\1/p' | tail -1)
  awk -v d="${drops:-0}" -v n=$((25 * seconds)) '{ print $1 + $2, n - d }' <<<"$times"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "picture at 1920x1080 (fitted, full screen), ${seconds} s per run, ${rounds} rounds:"
echo "CPU seconds of each whole program (pictures it put on the screen)"
printf "  %-14s %6s %16s %16s %16s\n" clip round mirovan "mirovan 4x" "ffplay -fs"
for clip in "2030-01-02 $h264 1080p25-H.264" "2030-01-03 $h265 4K25-H.265"; do
  read -r date _ <<<"$clip"
  label=${clip##* }
  file=${clip#* }
  file=${file% *}
  plain=() zoomed=() ref=()
  for round in $(seq "$rounds"); do
    read -r pc pp <<<"$(ours "$date" 0)"
    read -r zc zp <<<"$(ours "$date" 4)"
    read -r rc rp <<<"$(theirs "$file")"
    plain+=("$pc") zoomed+=("$zc") ref+=("$rc")
    printf "  %-14s %6d %9.2f (%4d) %9.2f (%4d) %9.2f (%4d)\n" "$label" "$round" "$pc" "$pp" \
      "$zc" "$zp" "$rc" "$rp"
  done
  p=$(printf '%s\n' "${plain[@]}" | median)
  z=$(printf '%s\n' "${zoomed[@]}" | median)
  r=$(printf '%s\n' "${ref[@]}" | median)
  awk -v l="$label" -v p="$p" -v z="$z" -v r="$r" 'BEGIN {
    printf "  %-14s %6s %9.2f        %9.2f        %9.2f          mirovan/ffplay %.2f, 4x/unzoomed %.2f\n", l, "median", p, z, r, p / r, z / p
  }'
done
