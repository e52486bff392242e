#!/usr/bin/env bash
# Whole-process benchmark: generates a network preset (once, cached), then reports orvane's
# median wall time, throughput and peak memory beside `wc -l` on the same files.
#
#   bench/run.sh [PRESET] [RUNS] [SCALE]   PRESET: T, S, M, L or XL (default M); RUNS default 5;
#                                          SCALE multiplies the preset (default 1), e.g. 2 to
#                                          check that time and memory grow linearly
#   ORVANE_BENCH_DIR=/path                 where generated networks are kept (/tmp/orvane-bench)
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-M}"
runs="${2:-5}"
scale="${3:-1}"
data_root="${ORVANE_BENCH_DIR:-/tmp/orvane-bench}"
data="$data_root/$preset"
[ "$scale" = 1 ] || data="$data_root/$preset-x$scale"

cmake --preset release >/dev/null
cmake --build --preset release --target orvane orvane-netgen >/dev/null
bin=build/release/orvane
gen=build/release/tools/orvane-netgen

if [ ! -s "$data/route.txt" ]; then
  mkdir -p "$data"
  echo "generating preset $preset into $data ..." >&2
  "$gen" "$preset" "$data" --scale "$scale" >"$data/route.txt"
fi
read -r start goal <"$data/route.txt"
files=("$data/gateways.csv" "$data/satellites.csv" "$data/users.csv")
cat "${files[@]}" >/dev/null  # into the page cache

bytes=$(cat "${files[@]}" | wc -c)
rows=$(($(cat "${files[@]}" | wc -l) - 3))

# Prints the median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs "$@" $runs times; prints "median_seconds max_rss_kib".
measure() {
  local times=() rss=0 t0 t1 m
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$data/.rss" "$@" >/dev/null
    t1=$(date +%s%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')")
    m=$(tail -n 1 "$data/.rss")
    [ "$m" -gt "$rss" ] && rss=$m
  done
  printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | median)" "$rss"
}

read -r orvane_s orvane_kib < <(measure "$bin" "$start" "$goal" "${files[@]}")
read -r wc_s _ < <(measure wc -l "${files[@]}")

[ "$scale" = 1 ] || preset="$preset x$scale"
awk -v p="$preset" -v rows="$rows" -v bytes="$bytes" -v os="$orvane_s" -v kib="$orvane_kib" \
    -v ws="$wc_s" -v runs="$runs" -v cores="$(nproc)" -v commit="$(git rev-parse --short HEAD)" 'BEGIN {
  printf "preset %s: %d rows, %.1f MB, median of %d runs, %d cores, commit %s\n", p, rows, bytes / 1e6, runs, cores, commit
  printf "| preset | rows | MB | orvane s | MB/s | rows/s | peak RSS MB | wc -l s | orvane / wc -l |\n"
  printf "|---|---|---|---|---|---|---|---|---|\n"
  printf "| %s | %d | %.1f | %.3f | %.0f | %.3g | %.0f | %.3f | %.1f |\n", p, rows, bytes / 1e6, os, bytes / 1e6 / os, rows / os, kib / 1024, ws, os / ws
}'
