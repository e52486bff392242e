#!/usr/bin/env bash
# Memory bound on one huge row: a link file whose only data row holds a name of SIZE_MB
# megabytes (default 100). Reports orvane's peak RSS against the row's size; the reader keeps
# one row at a time, so peak memory should be a small multiple of the row.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mb="${1:-100}"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

cmake --preset release >/dev/null
cmake --build --preset release --target orvane >/dev/null

printf 'Source,Dest,Range\n' >"$dir/empty.csv"
{
  printf 'Source,Dest,Range\n'
  head -c "$((size_mb * 1024 * 1024))" /dev/zero | tr '\0' 'x'
  printf ',Sat1,1\n'
} >"$dir/long.csv"

status=0
/usr/bin/time -f '%e %M' -o "$dir/time" build/release/orvane Sat1 Sat1 "$dir/empty.csv" \
  "$dir/long.csv" "$dir/empty.csv" >/dev/null 2>"$dir/err" || status=$?
read -r seconds kib < <(tail -n 1 "$dir/time")
awk -v mb="$size_mb" -v kib="$kib" -v s="$seconds" -v st="$status" 'BEGIN {
  printf "one row of %d MB: exit status %d, %.2f s, peak RSS %.0f MB (%.2f x the row)\n", mb, st, s, kib / 1024, kib / 1024 / mb
}'
