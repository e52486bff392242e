#!/usr/bin/env bash
# Crafted inputs that once made orvane slow, hungry or die by a signal: times each with its peak
# memory and exit status. Each runs under a memory cap (ulimit -v) and a time cap, so that a
# build without the defence stops instead of taking the machine down.
#
#   bench/hostile.sh [CASE...]     cases: falling-cycle-40k falling-cycle-20k falling-cycle-padded
#                                         doubling-25 doubling-30 doubling-sinks file-size-limit
#                                         dev-zero wide-header negative-grid late-path
#                                         deep-lowering small-doubling wide-node (default: all)
#   ORVANE_BIN=path                the program to measure (default: the release build)
#   HOSTILE_MEMORY_MB, HOSTILE_SECONDS   the caps (default 8192 MB, 120 s)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${ORVANE_BIN:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target orvane >/dev/null
  ORVANE_BIN=build/release/orvane
fi
memory_mb=${HOSTILE_MEMORY_MB:-8192}
seconds=${HOSTILE_SECONDS:-120}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
header='Source,Dest,Range'

# Satellite rows first create every node named in "$@" (self-hops of cost 0, so the rows after
# them record), then the rows on standard input follow.
creation_rows() { for name in "$@"; do printf '%s,%s,0\n' "$name" "$name"; done; }

# A falling cycle A-B reachable from the user U, with A fanning out to SINKS other nodes, and
# PAD unrelated nodes in the user file.
falling_cycle() {  # SINKS PAD
  local sinks=$1 pad=$2
  {
    echo "$header"
    creation_rows A0 B0
    awk -v n="$sinks" 'BEGIN { for (i = 0; i < n; i++) printf "X%d,X%d,0\n", i, i;
                               for (i = 0; i < n; i++) printf "A0,X%d,1\n", i }'
    printf 'A0,B0,-2\nB0,A0,1\n'
  } >"$dir/sats.csv"
  {
    echo "$header"
    printf 'U,A0,1\nU,A0,1\n'
    awk -v n="$pad" 'BEGIN { for (i = 0; i < n; i++) printf "P%dx,P%dx,1\n", i, i }'
  } >"$dir/users.csv"
  printf '%s\nGW,GW,0\n' "$header" >"$dir/gateways.csv"
}

# A chain V0..V(LEVELS) in which each level's detour W(i) is cheaper than its direct hop, and
# the deeper detours are taken first, so every level doubles the expansions; no cycle. SINKS
# extra hops leave each V.
doubling() {  # LEVELS SINKS
  local levels=$1 sinks=$2
  awk -v levels="$levels" -v sinks="$sinks" -v header="$header" 'BEGIN {
    print header
    for (i = 0; i <= levels; i++) printf "V%dx,V%dx,0\nW%dx,W%dx,0\n", i, i, i, i
    for (s = 0; s < sinks; s++) printf "K%dx,K%dx,0\n", s, s
    for (i = 0; i < levels; i++) {
      c = (levels - i) * 2 ^ levels
      printf "V%dx,V%dx,0\nV%dx,W%dx,%.0f\n", i, i + 1, i, i, c
      printf "W%dx,V%dx,-%.0f\n", i, i + 1, c + 2 ^ (levels - 1 - i)
      for (s = 0; s < sinks; s++) printf "V%dx,K%dx,1\n", i, s
    }
  }' >"$dir/sats.csv"
  printf '%s\nU,V0x,1\nU,V0x,1\n' "$header" >"$dir/users.csv"
  printf '%s\nGW,GW,0\n' "$header" >"$dir/gateways.csv"
}

# An 80 x 80 grid (SIDE x SIDE) with links both ways between neighbours at 10..20, 80% of the
# rightward ones at -5: every cycle has as many leftward moves as rightward ones, so none falls.
# The route runs from the top-left corner to the bottom-right one.
negative_grid() {  # SIDE
  awk -v n="$1" -v header="$header" 'BEGIN {
    srand(11); print header
    for (r = 0; r < n; r++) for (c = 0; c < n; c++) printf "G%d_%dx,G%d_%dx,0\n", r, c, r, c
    for (r = 0; r < n; r++) for (c = 0; c < n; c++) {
      if (c + 1 < n) {
        printf "G%d_%dx,G%d_%dx,%d\n", r, c, r, c + 1, rand() < 0.8 ? -5 : 10 + int(rand() * 11)
        printf "G%d_%dx,G%d_%dx,%d\n", r, c + 1, r, c, 10 + int(rand() * 11)
      }
      if (r + 1 < n) {
        printf "G%d_%dx,G%d_%dx,%d\n", r, c, r + 1, c, 10 + int(rand() * 11)
        printf "G%d_%dx,G%d_%dx,%d\n", r + 1, c, r, c, 10 + int(rand() * 11)
      }
    } }' >"$dir/sats.csv"
  printf '%s\nU,G0_0x,1\n' "$header" >"$dir/users.csv"
  printf '%s\nGW,G%d_%dx,1\nGW,G%d_%dx,1\n' "$header" $(($1 - 1)) $(($1 - 1)) $(($1 - 1)) $(($1 - 1)) \
    >"$dir/gateways.csv"
}

# A path v0..v(LENGTH) reached cheaply from U, then again late through one hop of -1000 from
# Bx: every node of the path is lowered once more, each deeper than the one before.
late_path() {  # LENGTH
  awk -v n="$1" -v header="$header" 'BEGIN {
    print header; print "Bx,Bx,0"
    for (i = 0; i <= n; i++) printf "v%dx,v%dx,0\n", i, i
    print "Bx,v0x,-1000"
    for (i = 0; i < n; i++) printf "v%dx,v%dx,0.001\n", i, i + 1
  }' >"$dir/sats.csv"
  printf '%s\nU,v0x,1\nU,Bx,100\n' "$header" >"$dir/users.csv"
  printf '%s\nGW,v%dx,1000\nGW,v%dx,1000\n' "$header" "$1" "$1" >"$dir/gateways.csv"
}

# Targets T0..T(LOWERED-1) reached at once from U, and a path P0..P(LENGTH-1) (created in a
# shuffled order) whose last node lowers every target through a negative hop. No cycle: each
# lowering asks whether the target is above the path's end.
deep_lowering() {  # LENGTH LOWERED
  awk -v n="$1" -v k="$2" -v header="$header" 'BEGIN {
    print header
    step = 7919; while (n % step == 0) step += 2
    for (i = 0; i < n; i++) { j = (i * step) % n; printf "P%dx,P%dx,0\n", j, j }
    for (t = 0; t < k; t++) printf "T%dx,T%dx,0\n", t, t
    for (i = 0; i + 1 < n; i++) printf "P%dx,P%dx,2\n", i, i + 1
    for (t = 0; t < k; t++) printf "P%dx,T%dx,-1e9\n", n - 1, t
  }' >"$dir/sats.csv"
  { echo "$header"; echo "U,P0x,2"; awk -v k="$2" 'BEGIN { for (t = 0; t < k; t++) printf "U,T%dx,1\n", t }'; } \
    >"$dir/users.csv"
  printf '%s\nGW,T%dx,1e9\nGW,T%dx,1e9\n' "$header" $(($2 - 1)) $(($2 - 1)) >"$dir/gateways.csv"
}

# Runs the program on the three files with the caps; prints one table row.
measure() {  # NAME [GATEWAY_FILE] [ulimit option]
  local name=$1 gateways=${2:-$dir/gateways.csv} extra=${3:-}
  local bytes status=0
  bytes=0
  for f in "$gateways" "$dir/sats.csv" "$dir/users.csv"; do
    [ ! -f "$f" ] || bytes=$((bytes + $(stat -c %s "$f")))
  done
  (
    ulimit -v $((memory_mb * 1024))
    [ -z "$extra" ] || ulimit $extra
    exec timeout "$seconds" /usr/bin/time -f '%e %M' -o "$dir/time" \
      "$ORVANE_BIN" U GW "$gateways" "$dir/sats.csv" "$dir/users.csv" >"$dir/out" 2>"$dir/err"
  ) || status=$?
  local wall=- kib=0
  if [ -s "$dir/time" ]; then read -r wall kib < <(grep -E '^[0-9.]+ [0-9]+$' "$dir/time" | tail -n 1) || true; fi
  [ "$status" -ne 124 ] || wall=">$seconds"
  local said
  said=$( (grep -v '^Command' "$dir/err" || true) | head -c 150 | tr '\n' ' ')
  printf '| %s | %.0f KB | %s | %s s | %.0f MB | %s |\n' "$name" "$((bytes / 1000))" "$status" "$wall" \
    "$((kib / 1024))" "$said"
  rm -f "$dir/time"
}

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(falling-cycle-40k falling-cycle-20k falling-cycle-padded doubling-25
                                 doubling-30 doubling-sinks file-size-limit dev-zero wide-header
                                 negative-grid late-path deep-lowering small-doubling wide-node)
echo "program: $ORVANE_BIN; caps: ${memory_mb} MB, ${seconds} s"
echo "| case | files | status | wall | peak RSS | standard error |"
echo "|---|---|---|---|---|---|"
for c in "${cases[@]}"; do
  case "$c" in
    falling-cycle-40k) falling_cycle 40000 0; measure "$c" ;;
    falling-cycle-20k) falling_cycle 20000 0; measure "$c" ;;
    falling-cycle-padded) falling_cycle 200 1000000; measure "$c" ;;
    doubling-25) doubling 25 0; measure "$c" ;;
    doubling-30) doubling 30 0; measure "$c" ;;
    doubling-sinks) doubling 40 64; measure "$c" ;;
    file-size-limit)
      printf '%s\nGW,S1,1\nGW,S1,1\n' "$header" >"$dir/gateways.csv"
      printf '%s\n' "$header" >"$dir/sats.csv"
      printf '%s\nU,S1,1\nU,S1,1\n' "$header" >"$dir/users.csv"
      # Standard output is a file that may not grow; the diagnostic goes to a pipe.
      set +o pipefail
      ( ulimit -f 0; exec "$ORVANE_BIN" U GW "$dir/gateways.csv" "$dir/sats.csv" "$dir/users.csv" \
          2>&1 >"$dir/route.txt" ) | cat >"$dir/err.pipe"
      status=${PIPESTATUS[0]}
      set -o pipefail
      printf '| %s | - | %s | - | - | %s |\n' "$c" "$status" "$(tr '\n' ' ' <"$dir/err.pipe")"
      ;;
    dev-zero)
      printf '%s\n' "$header" >"$dir/sats.csv"
      printf '%s\n' "$header" >"$dir/users.csv"
      memory_mb=2048 measure "$c (2 GB cap)" /dev/zero
      ;;
    wide-header)
      # A gateway header of 100 million empty column names before Source,Dest,Range.
      { head -c 100000000 /dev/zero | tr '\0' ','; printf '%s\nGW,S1,1\nGW,S1,1\n' "$header"; } \
        >"$dir/gateways.csv"
      printf '%s\n' "$header" >"$dir/sats.csv"
      printf '%s\nU,S1,1\nU,S1,1\n' "$header" >"$dir/users.csv"
      measure "$c (100 MB)"
      ;;
    negative-grid) negative_grid 80; measure "$c" ;;
    late-path) late_path 2000; measure "$c" ;;
    deep-lowering) deep_lowering 2000000 127; measure "$c" ;;
    small-doubling)
      # Six levels of doubling, then the goal: 15 nodes whose work is many times their size.
      doubling 6 0
      printf '%s\nGW,V6x,1000\nGW,V6x,1000\n' "$header" >"$dir/gateways.csv"
      measure "$c"
      ;;
    wide-node)
      # Five levels of doubling before a node of a million hops: each of its 32 expansions
      # looks at all of them, far past the step limit.
      doubling 5 0
      awk 'BEGIN { for (s = 0; s < 1000000; s++) printf "K%dx,K%dx,0\nV5x,K%dx,1\n", s, s, s }' \
        >>"$dir/sats.csv"
      measure "$c"
      ;;
    *) echo "unknown case $c" >&2; exit 2 ;;
  esac
done
