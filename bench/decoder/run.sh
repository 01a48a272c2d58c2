#!/usr/bin/env bash
# Decoder library benchmarks, each against its reference in the same run:
#  - PlanarToPackedYuy2 against memcpy of the same output size and libswscale's unscaled
#    yuv420p -> yuyv422 conversion (SWS_POINT), at 1920x1080 and 704x576;
#  - decode + conversion frames per second through the library's C ABI against
#    `ffmpeg -threads 1 -i stream -sws_flags neighbor -pix_fmt yuyv422 -f null -` (the same work)
#    on the same 1080p H.264 and H.265 streams.
# usage: bench/decoder/run.sh [bin dir, default build/bin] [Google Benchmark options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
shift || true
data="$bin/../bench-data/decoder"
frames=${DECODER_BENCH_FRAMES:-100}
mkdir -p "$data"

# Streams with some grain at a camera-like 4 Mbit/s, without B-frames (as the device records).
make_stream() {  # file encoder-arguments...
  local file="$data/$1"; shift
  [ -s "$file" ] && return
  ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v "$frames" \
    -vf noise=alls=6:allf=t -pix_fmt yuv420p -b:v 4M -maxrate 4M -bufsize 8M "$@" "$file.part.${file##*.}"
  mv "$file.part.${file##*.}" "$file"
}
make_stream h264_1080.h264 -c:v libx264 -preset veryfast -bf 0 -g 50
make_stream h265_1080.hevc -c:v libx265 -preset veryfast -x265-params log-level=error:bframes=0:keyint=50

echo "== decoder: conversion and decode through libortivel.so =="
# The H.265 decoder prints its codec's version at every Init; keep the table readable.
MIROVAN_BENCH_STREAMS="h264=$data/h264_1080.h264;h265=$data/h265_1080.hevc" \
  "$bin/decoder_bench" --benchmark_min_time=1 "$@" |
  grep -v -e '^Version: ' -e '^ReleaseTime ' -e '^$' || true

echo
echo "== decoder: ffmpeg -threads 1 decode + yuyv422 conversion of the same streams (best of 3) =="
for stream in h264_1080.h264 h265_1080.hevc; do
  best=""
  for run in 1 2 3; do
    rtime=$(ffmpeg -nostdin -benchmark -threads 1 -i "$data/$stream" -sws_flags neighbor \
              -pix_fmt yuyv422 -f null - 2>&1 | grep -o 'rtime=[0-9.]*' | cut -d= -f2)
    if [ -z "$best" ] || awk "BEGIN{exit !($rtime < $best)}"; then best=$rtime; fi
  done
  awk -v s="$stream" -v n="$frames" -v t="$best" \
    'BEGIN{printf "%-16s %4d frames in %6.3f s = %7.1f frames/s\n", s, n, t, n / t}'
done
