#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for SECONDS_PER_TARGET
# seconds (default 60) over a copy of its seed corpus, so the committed corpus never grows by
# itself. Inputs that break a target land in build/fuzz/runs/<time>/<target>/artifacts/; keep
# one by copying it to fuzz/corpus/<target>/regression-<what>.
#
# Usage: fuzz/run_fuzzers.sh [SECONDS_PER_TARGET] [TARGET...]
# FUZZ_WORKERS=N runs N fuzzing processes per target (libFuzzer's fork mode).
set -euo pipefail

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(link_file_reader range_number quoted_form whole_program image_reader image_damage
                                  fast_search series_manifest)
workers=${FUZZ_WORKERS:-1}

root=$(cd "$(dirname "$0")/.." && pwd)
# The whole-program target writes its link files under TMPDIR for every input: in memory
# (/dev/shm) that is twice as fast as on a disk-backed /tmp.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
build=$root/build/fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_FUZZ=ON -DORVANE_TESTS=OFF -DORVANE_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

run_dir=$build/runs/$(date +%Y%m%d-%H%M%S)
status=0
for target in "${targets[@]}"; do
  work=$run_dir/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$root/fuzz/corpus/$target/"* "$work/corpus/"
  options=(-max_total_time="$seconds" -max_len=4096 -print_final_stats=1
           -artifact_prefix="$work/artifacts/")
  # The whole-program target kills a child after 10 s itself; libFuzzer's limit backs it up.
  if [ "$target" = whole_program ]; then options+=(-timeout=30); else options+=(-timeout=10); fi
  [ -f "$root/fuzz/dictionaries/$target.dict" ] && options+=(-dict="$root/fuzz/dictionaries/$target.dict")
  [ "$workers" -gt 1 ] && options+=(-fork="$workers")

  echo "== $target: ${seconds}s, log in $work/log"
  if ! "$build/fuzz/fuzz_$target" "${options[@]}" "$work/corpus" >"$work/log" 2>&1; then
    status=1
  fi
  # One process reports its executions in its final stats; fork mode in its last progress line.
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/log" | tail -1 | grep -o '[0-9]*$' ||
         grep -o '^#[0-9]*' "$work/log" | tail -1 | tr -d '#' || true)
  found=$(find "$work/artifacts" -type f | wc -l)
  echo "   executions: ${runs:-unknown}, inputs that failed: $found"
  find "$work/artifacts" -type f -exec echo "   {}" \;
done
exit $status
