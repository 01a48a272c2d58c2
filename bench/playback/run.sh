#!/usr/bin/env bash
# Playback from the device simulator in the main window under Xvfb, against ffplay playing the
# same file into a window of the same size, in the same run: 1080p25 H.264; 3840x2160 25 fps
# H.265 at 12 Mbit/s; and that again with the machine loaded by one busy process. For each: CPU
# time of each whole program, pictures drawn among the frames received, how far the playback
# clock is behind the device's time at the end, the delay from the first frame's arrival to its
# picture on the screen, and our peak resident memory. Runs in a private network namespace
# (loopback only).
#   bench/playback/run.sh BIN_DIR
#   PLAYBACK_BENCH_SECONDS=20 (1080p), PLAYBACK_BENCH_4K_SECONDS=60, PLAYBACK_BENCH_ROUNDS=3,
#   PLAYBACK_BENCH_CASES="1080p 4k 4k-loaded"
set -euo pipefail
bin=$(cd "${1:?usage: run.sh BIN_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds_1080=${PLAYBACK_BENCH_SECONDS:-20}
seconds_4k=${PLAYBACK_BENCH_4K_SECONDS:-60}
cases=${PLAYBACK_BENCH_CASES:-1080p 4k 4k-loaded}
rounds=${PLAYBACK_BENCH_ROUNDS:-3}

if [ -z "${MIROVAN_IN_NETNS:-}" ]; then
  export MIROVAN_IN_NETNS=1
  exec "$root/scripts/netns-run.sh" xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$@"
fi

data="$bin/../bench-data/playback"
# What the window remembers goes to a folder of the benchmark's own, not the user's settings.
export XDG_CONFIG_HOME="$data/config"
sim=
load=
results=
trap 'kill $sim $load 2>/dev/null || true' EXIT

# make_recording DIR FILE SECONDS FFMPEG_ARGS...: the recording, made once.
make_recording() {
  local dir=$1 file=$2 length=$3
  shift 3
  mkdir -p "$dir"
  if [ ! -s "$dir/$file" ]; then
    echo "making $file (once)..." >&2
    ffmpeg -nostdin -v error -y -t "$length" "$@" "$data/part.mp4"
    mv "$data/part.mp4" "$dir/$file"
  fi
}

# median COLUMN: the median of one column of the rounds' figures in $results.
median() {
  cut -d' ' -f"$1" <<<"$results" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# measure LABEL DIR FILE SECONDS: $rounds rounds of ours, then ffplay, each against a fresh
# simulator; the CPU time of a program varies by a tenth from run to run on a shared machine, so
# the figures are the medians of the rounds.
measure() {
  local label=$1 dir=$2 video="$2/$3" seconds=$4 round ours area ffplay_times ffplay_cpu line
  results=
  echo "playback: ${seconds} s of $label, $rounds rounds (mirovan, then ffplay)"
  for ((round = 1; round <= rounds; round++)); do
    "$bin/mirovan-devicesim" --recordings "$dir" >/dev/null &
    sim=$!
    sleep 0.5
    ours=$("$bin/playback_bench" 127.0.0.1 2030-01-02 "$seconds")
    kill $sim && wait $sim 2>/dev/null || true
    area=$(awk '/^area/ { print $2 }' <<<"$ours")

    TIMEFORMAT='%U %S'
    ffplay_times=$({ time SDL_AUDIODRIVER=dummy ffplay -v error -an -autoexit -t "$seconds" \
      -x "${area%x*}" -y "${area#*x}" "$video" >/dev/null 2>&1; } 2>&1)
    ffplay_cpu=$(awk '{ print $1 + $2 }' <<<"$ffplay_times")
    # cpu ffplay_cpu frames drawn clock_behind first_picture drawn_frame rss
    line=$(awk -v theirs="$ffplay_cpu" '{ f[$1] = $2 } END {
      print f["cpu_seconds"], theirs, f["frames"], f["drawn"], f["clock_behind_device_ms"],
        f["first_picture_ms"], f["drawn_frame_ms"], f["peak_rss_mb"] }' <<<"$ours")
    results+="$line"$'\n'
    awk -v r="$round" '{
      printf "  round %d: CPU mirovan %6.2f s, ffplay %6.2f s (ratio %.2f); drawn %d / %d; first picture %.0f ms\n",
        r, $1, $2, $1 / $2, $4, $3, $6 }' <<<"$line"
  done
  results=${results%$'\n'}

  echo "  medians of the rounds, into a ${area} video area under Xvfb:"
  awk -v ours="$(median 1)" -v theirs="$(median 2)" -v s="$seconds" 'BEGIN {
    printf "  CPU, whole program   mirovan %6.2f s (%5.1f %% of a core)   ffplay %6.2f s (%5.1f %%)   ratio %.2f\n",
      ours, 100 * ours / s, theirs, 100 * theirs / s, ours / theirs
  }'
  awk -v f="$(median 3)" -v d="$(median 4)" 'BEGIN {
    printf "  pictures drawn / frames received: %d / %d (%.1f %%)\n", d, f, f ? 100 * d / f : 0 }'
  echo "  playback clock behind the device's time at the end: $(median 5) ms"
  echo "  arrival of the first drawn frame to its picture on screen: $(median 7) ms"
  echo "  arrival of the first frame to the first picture on screen: $(median 6) ms (worst $(cut -d' ' -f6 <<<"$results" | sort -g | tail -n 1) ms)"
  echo "  peak resident memory: $(cut -d' ' -f8 <<<"$results" | sort -g | tail -n 1) MB (largest)"
}

if [ -x "$bin/scale_bench" ]; then
  echo "the renderer's scale step into 819x512 against libswscale's other options (filter: 2 bilinear, 1 fast bilinear, 32 area, 16 point; times per picture, CPU of all threads):"
  "$bin/scale_bench" --benchmark_min_time=0.5 2>/dev/null | grep -E "^(Sws|Renderer)"
  echo
fi

for c in $cases; do
  case $c in
    1080p)
      make_recording "$data/recordings" "2030-01-02 10-00-00 bench.mp4" $((seconds_1080 + 10)) \
        -f lavfi -i "testsrc2=size=1920x1080:rate=25" \
        -c:v libx264 -preset veryfast -b:v 4M -g 50 -bf 0 -pix_fmt yuv420p
      measure "1080p25 H.264" "$data/recordings" "2030-01-02 10-00-00 bench.mp4" "$seconds_1080"
      echo "  (a 1080-line H.264 decoder is made for 1088 lines and re-sizes itself on the first frame, which gives no picture)"
      ;;
    4k | 4k-loaded)
      make_recording "$data/recordings-4k" "2030-01-02 10-00-00 bench4k.mp4" $((seconds_4k + 10)) \
        -f lavfi -i "testsrc2=size=3840x2160:rate=25" \
        -c:v libx265 -preset ultrafast -b:v 12M -x265-params keyint=50:bframes=0:log-level=error \
        -pix_fmt yuv420p
      label="3840x2160 25 fps H.265 12 Mbit/s"
      if [ "$c" = 4k-loaded ]; then
        yes >/dev/null &
        load=$!
        label="$label, with one busy process (yes > /dev/null)"
      fi
      measure "$label" "$data/recordings-4k" "2030-01-02 10-00-00 bench4k.mp4" "$seconds_4k"
      if [ -n "$load" ]; then kill $load; wait $load 2>/dev/null || true; load=; fi
      ;;
    *) echo "unknown case $c" >&2; exit 2 ;;
  esac
  echo
done

bash "$root/bench/playback/timeline.sh" "$bin"
