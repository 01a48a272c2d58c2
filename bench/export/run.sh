#!/usr/bin/env bash
# A 10-minute range of 1080p25 H.264 with AAC across three 4-minute recordings, exported from the
# simulator with `mirovan-cli export`, against the usual way measured in the same run: download
# the three recordings whole, then cut and join them with `ffmpeg -ss … -to … -f concat … -c copy`.
# Prints both wall times, their ratio, and whether both files decode to identical pictures.
# Runs itself in a private network namespace (the simulator listens on loopback only).
#   bench/export/run.sh BIN_DIR            (EXPORT_BENCH_ROUNDS=1 by default; best round reported)
set -euo pipefail
bin=$(cd "${1:?usage: run.sh BIN_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${EXPORT_BENCH_ROUNDS:-1}
data="$bin/../bench-data/export"
recordings="$data/recordings"

if [ "${2:-}" != "--inside" ]; then
  mkdir -p "$recordings"
  source="$data/source-4min.mp4"
  if [ ! -s "$source" ]; then
    echo "making the 4-minute 1080p recording (once)..." >&2
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
      -f lavfi -i sine=frequency=440:sample_rate=48000 -t 240 -c:v libx264 -preset ultrafast \
      -b:v 4M -maxrate 4M -bufsize 4M -g 50 -bf 0 -pix_fmt yuv420p -c:a aac -ac 1 -b:a 64k \
      "$data/part.mp4"
    mv "$data/part.mp4" "$source"
  fi
  # Three recordings back to back: 10:00-10:04, 10:04-10:08, 10:08-10:12.
  for start in 10-00-00 10-04-00 10-08-00; do
    [ -e "$recordings/2030-01-02 $start bench.mp4" ] || ln "$source" "$recordings/2030-01-02 $start bench.mp4"
  done
  exec "$root/scripts/netns-run.sh" bash "$0" "$bin" --inside
fi

out="$data/out"
"$bin/mirovan-devicesim" --recordings "$recordings" >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  "$bin/mirovan-cli" list --device 127.0.0.1 --from "2030-01-02 00:00:00" \
    --to "2030-01-02 23:59:59" >/dev/null 2>&1 && break
  sleep 0.2
done

from="2030-01-02 10:01:00"
to="2030-01-02 10:11:00"
now() { date +%s.%N; }
best_export=""
best_usual=""
for round in $(seq "$rounds"); do
  rm -rf "$out" && mkdir -p "$out/export" "$out/usual"

  t0=$(now)
  "$bin/mirovan-cli" export --device 127.0.0.1 --from "$from" --to "$to" \
    --out "$out/export/range.mp4" 2>/dev/null
  t1=$(now)

  "$bin/mirovan-cli" download --device 127.0.0.1 --from "2030-01-02 10:00:00" \
    --to "2030-01-02 10:11:59" --out "$out/usual" 2>/dev/null
  : >"$out/usual/list.txt"
  for f in "$out"/usual/*.mp4; do echo "file '$f'" >>"$out/usual/list.txt"; done
  ffmpeg -nostdin -v error -y -ss 60 -to 660 -f concat -safe 0 -i "$out/usual/list.txt" \
    -c copy "$out/usual/range.mp4"
  t2=$(now)

  e=$(echo "$t1 - $t0" | bc)
  u=$(echo "$t2 - $t1" | bc)
  echo "round $round: export $e s, download + concat $u s" >&2
  if [ -z "$best_export" ] || [ "$(echo "$e < $best_export" | bc)" = 1 ]; then best_export=$e; fi
  if [ -z "$best_usual" ] || [ "$(echo "$u < $best_usual" | bc)" = 1 ]; then best_usual=$u; fi
done

pictures() {
  ffmpeg -nostdin -v error -i "$1" -map 0:v -fps_mode passthrough -f framemd5 - |
    grep -v '^#' | awk -F', ' '{print $NF}'
}
if cmp -s <(pictures "$out/export/range.mp4") <(pictures "$out/usual/range.mp4"); then
  same="identical"
else
  same="DIFFERENT"
fi
count=$(pictures "$out/export/range.mp4" | wc -l)
printf '%-32s %10s\n' "method" "seconds"
printf '%-32s %10.2f\n' "mirovan-cli export" "$best_export"
printf '%-32s %10.2f\n' "download whole + ffmpeg concat" "$best_usual"
printf 'speed-up %.2fx; pictures: %s (%s in the export)\n' \
  "$(echo "$best_usual / $best_export" | bc -l)" "$same" "$count"
