#!/usr/bin/env bash
# Muxing 60 s of 1080p25 H.264 (about 4 Mbit/s) with 48 kHz stereo AAC into MP4: our writer
# (mp4_mux_bench: reads both elementary streams, cuts them into frames, writes through the
# writer) against `ffmpeg -c copy`, both timed as whole processes in the same run. Also prints
# what the flush after every write costs.
#   bench/mp4/run.sh BIN_DIR        (MP4_BENCH_ROUNDS=5 by default; the median is reported)
set -euo pipefail
bin=$(cd "${1:?usage: run.sh BIN_DIR}" && pwd)
rounds=${MP4_BENCH_ROUNDS:-5}
data="$bin/../bench-data/mp4"
mkdir -p "$data"
video="$data/video_1080p25_4M.h264"
audio="$data/audio_48k_stereo.aac"

make_input() {  # make_input <file> <ffmpeg args...>: made once, kept for later runs
  local out=$1; shift
  [ -s "$out" ] && return
  echo "making $(basename "$out") (once)..." >&2
  ffmpeg -nostdin -v error -y "$@" "$out.part.${out##*.}"
  mv "$out.part.${out##*.}" "$out"
}
make_input "$video" -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 60 -c:v libx264 \
  -preset ultrafast -b:v 4M -maxrate 4M -bufsize 4M -g 50 -bf 0 -pix_fmt yuv420p
make_input "$audio" -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 -ac 2 -c:a aac -b:a 128k

ours="$data/out_ours.mp4"
theirs="$data/out_ffmpeg.mp4"
elapsed_ms() {  # runs a command, prints its wall time in milliseconds
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cat "$video" "$audio" >/dev/null  # both contenders read from the page cache
ours_ms=()
theirs_ms=()
for _ in $(seq "$rounds"); do
  ours_ms+=("$(elapsed_ms "$bin/mp4_mux_bench" "$video" "$audio" "$ours")")
  theirs_ms+=("$(elapsed_ms ffmpeg -nostdin -v error -y -f h264 -framerate 25 -i "$video" \
    -i "$audio" -c copy "$theirs")")
done
ours_median=$(printf '%s\n' "${ours_ms[@]}" | median)
theirs_median=$(printf '%s\n' "${theirs_ms[@]}" | median)
input_bytes=$(($(stat -c %s "$video") + $(stat -c %s "$audio")))

frames() { ffprobe -v error -count_packets -select_streams "$2" \
  -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }
echo "mp4 mux: 60 s 1080p25 H.264 + 48 kHz AAC, $((input_bytes / 1000)) kB in, $rounds rounds (median)"
awk -v ours="$ours_median" -v theirs="$theirs_median" -v bytes="$input_bytes" 'BEGIN {
  printf "  ours   (mp4_mux_bench)  %6d ms  %8.1f MB/s\n", ours, bytes / 1e3 / ours
  printf "  ffmpeg (-c copy)        %6d ms  %8.1f MB/s\n", theirs, bytes / 1e3 / theirs
  printf "  ratio ffmpeg / ours     %6.2f x %s\n", theirs / ours, (ours < theirs ? "(ours faster)" : "(ffmpeg faster)")
}'
echo "  outputs: ours $(stat -c %s "$ours") bytes, video $(frames "$ours" v:0) / audio $(frames "$ours" a:0) packets;" \
  "ffmpeg $(stat -c %s "$theirs") bytes, video $(frames "$theirs" v:0) / audio $(frames "$theirs" a:0) packets"
echo "  all rounds (ms): ours ${ours_ms[*]}; ffmpeg ${theirs_ms[*]}"
printf '  per-write flush: '
"$bin/mp4_mux_bench" --flush-cost "$video" "$audio" "$data/replay.bin"
rm -f "$ours" "$theirs"
