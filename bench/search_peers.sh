#!/usr/bin/env bash
# Search beside a peer: orvane's route_pairs (orvane-route-pairs, over a packed image) against
# Boost Graph's dijkstra_shortest_paths (orvane-bgl-peer, over the link files) on the same pairs,
# one thread each, and whether both give the same costs and routes pair by pair.
#
#   bench/search_peers.sh [PRESET...]   presets of orvane-netgen (default: M L)
#   RUNS=N                              rounds, each program in turn (default 3); medians
#   ORVANE_BENCH_DIR=/path              where generated networks are kept (/tmp/orvane-bench)
#
# Per preset two workloads of 2 000 pairs: (a) 2 000 distinct terminals, one gateway each;
# (b) 200 terminals, ten gateways each. Terminals are spread evenly over the distinct user
# sources of users.csv, gateways taken in turn from gateways.csv's names in first-appearance
# order, so the files are the same on every run. On M, (a) also runs orvane on 8 threads.
# Needs the bench preset with Boost Graph (tools/install-deps --bench).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$#" -gt 0 ]; then presets=("$@"); else presets=(M L); fi
runs="${RUNS:-3}"
data_root="${ORVANE_BENCH_DIR:-/tmp/orvane-bench}"
build=build/bench
targets=(orvane-netgen orvane-pack orvane-query orvane-route-pairs orvane-bgl-peer)

build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
cmake --preset bench >/dev/null
if ! cmake --build --preset bench --target "${targets[@]}" >"$build_log" 2>&1; then
  cat "$build_log" >&2
  echo "search_peers.sh: the build failed (orvane-bgl-peer also needs Boost Graph: tools/install-deps --bench)" >&2
  exit 1
fi
gen=$build/tools/orvane-netgen
pack=$build/orvane-pack
query=$build/orvane-query
route_pairs=$build/bench/orvane-route-pairs
peer=$build/bench/orvane-bgl-peer

# Prints the median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Prints the distinct values of the column named $2 of the link file $1, in first-appearance
# order (the generated files are never quoted, so a comma split is exact).
distinct_column() {
  awk -F, -v name="$2" '
    NR == 1 { for (i = 1; i <= NF; ++i) if ($i == name) c = i; if (!c) exit 1; next }
    NF && $c != last { last = $c; if (!($c in seen)) { seen[$c]; print $c } }' "$1"
}

# Writes the pairs file $4: $2 terminals of the list $1 spread evenly, $3 gateways each, the
# gateways of the list $5 taken in turn.
write_pairs() {
  awk -v terminals="$2" -v each="$3" '
    FNR == NR { t[++nt] = $0; next }
    { g[ng++] = $0 }
    END {
      print "Start,Goal"
      for (i = 0; i < terminals; ++i)
        for (j = 0; j < each; ++j)
          print t[int(i * nt / terminals) + 1] "," g[(i * each + j) % ng]
    }' "$1" "$5" >"$4"
}

# Compares orvane-query's CSV ($1) with the peer's lines ($2) pair by pair; prints
# "agreeing costs_agreeing total" and writes the pairs that differ to $3.
compare_answers() {
  python3 - "$1" "$2" "$3" <<'EOF'
import csv, math, sys

def same_cost(a, b):
    x, y = float(a), float(b)
    return x == y or (math.isnan(x) and math.isnan(y))

with open(sys.argv[1], newline="") as f:
    ours = [(r["Start"], r["Goal"], r["Status"], r["Cost"],
             next(csv.reader([r["Route"]])) if r["Route"] else [])
            for r in csv.DictReader(f)]
with open(sys.argv[2]) as f:
    peers = []
    for line in f:
        start, goal, status, cost, route = line.rstrip("\n").split(",", 4)
        peers.append((start, goal, status, cost, route.split(";") if route else []))
if len(ours) != len(peers):
    sys.exit(f"orvane answered {len(ours)} pairs, the peer {len(peers)}")
agree = costs = 0
with open(sys.argv[3], "w") as out:
    for o, p in zip(ours, peers):
        if o[:2] != p[:2]:
            sys.exit(f"the pairs differ: {o[:2]} and {p[:2]}")
        cost_ok = o[2] == p[2] and (o[2] != "ok" or same_cost(o[3], p[3]))
        costs += cost_ok
        if cost_ok and o[4] == p[4]:
            agree += 1
        else:
            out.write(f"{o[0]},{o[1]}: orvane {o[2]} {o[3]} {';'.join(o[4])}\n"
                      f"{' ' * len(o[0] + o[1])}   peer   {p[2]} {p[3]} {';'.join(p[4])}\n")
print(agree, costs, len(ours))
EOF
}

rows=()
notes=()
for preset in "${presets[@]}"; do
  data="$data_root/$preset"
  if [ ! -s "$data/route.txt" ]; then
    mkdir -p "$data"
    echo "generating preset $preset into $data ..." >&2
    "$gen" "$preset" "$data" >"$data/route.txt"
  fi
  links=("$data/gateways.csv" "$data/satellites.csv" "$data/users.csv")
  # The image of the orvane just built, packed anew: another build may have changed its format.
  "$pack" "${links[@]}" "$data/peers.orvane" >/dev/null
  if [ ! "$data/peers-terminals.txt" -nt "$data/users.csv" ] ||
     [ ! "$data/peers-gateways.txt" -nt "$data/gateways.csv" ]; then
    distinct_column "$data/users.csv" Source >"$data/peers-terminals.txt"
    distinct_column "$data/gateways.csv" Source >"$data/peers-gateways.txt"
  fi
  write_pairs "$data/peers-terminals.txt" 2000 1 "$data/peers-a.csv" "$data/peers-gateways.txt"
  write_pairs "$data/peers-terminals.txt" 200 10 "$data/peers-b.csv" "$data/peers-gateways.txt"
  cat "${links[@]}" >/dev/null  # into the page cache

  for workload in a b; do
    pairs="$data/peers-$workload.csv"
    also_8=""
    [ "$preset" = M ] && [ "$workload" = a ] && also_8=1
    echo "$preset ($workload): $runs rounds ..." >&2
    ours=() ours_first=() ours_8=() bgl=() bgl_load=()
    searches=0
    for _ in $(seq "$runs"); do
      # The first batch over a freshly opened image reads its pages and has its searchers
      # grow the region; the five repeats after it (the median of them) find both done. Runs of
      # a few tens of milliseconds on 8 threads need that many to see past the machine's noise.
      times=$("$route_pairs" "$data/peers.orvane" "$pairs" 1 6 | awk '{ print $(NF - 1) }')
      ours_first+=("$(head -n 1 <<<"$times")")
      ours+=("$(tail -n +2 <<<"$times" | median)")
      if [ -n "$also_8" ]; then
        ours_8+=("$("$route_pairs" "$data/peers.orvane" "$pairs" 8 6 | tail -n +2 | awk '{ print $(NF - 1) }' | median)")
      fi
      timing=$("$peer" "${links[@]}" "$pairs" 2>&1 >"$data/peers-$workload.bgl.txt")
      read -r load_s search_s searches < <(awk '{ gsub(/[(),]/, " ") } { for (i = 1; i < NF; ++i) {
          if ($i == "load") l = $(i + 1); if ($i == "search") s = $(i + 1); if ($(i + 1) == "searches") n = $i }
        } END { print l, s, n }' <<<"$timing")
      bgl+=("$search_s")
      bgl_load+=("$load_s")
    done
    "$query" "$data/peers.orvane" "$pairs" --format csv --jobs 1 >"$data/peers-$workload.orvane.csv"
    read -r agree costs total < <(compare_answers "$data/peers-$workload.orvane.csv" \
      "$data/peers-$workload.bgl.txt" "$data/peers-$workload.diff")
    ours_s=$(printf '%s\n' "${ours[@]}" | median)
    first_s=$(printf '%s\n' "${ours_first[@]}" | median)
    bgl_s=$(printf '%s\n' "${bgl[@]}" | median)
    load_s=$(printf '%s\n' "${bgl_load[@]}" | median)
    label="$preset (a) 2000 x 1"
    [ "$workload" = b ] && label="$preset (b) 200 x 10"
    rows+=("$(awk -v w="$label" -v n="$total" -v k="$searches" -v o="$ours_s" -v b="$bgl_s" \
        -v f="$first_s" -v l="$load_s" -v a="$agree" -v c="$costs" 'BEGIN {
      printf "| %s | %d | %.4f | %.4f | %.2f | %.4f | %.2f | %.3f | %.3f | %d / %d | %d / %d | %.2f |",
        w, k, o, b, o / b, f, f / b, 1000 * o / k, 1000 * b / k, a, n, c, n, l }')")
    [ "$agree" = "$total" ] || notes+=("$label: the pairs that differ are in $data/peers-$workload.diff")
    if [ -n "$also_8" ]; then
      ours_8_s=$(printf '%s\n' "${ours_8[@]}" | median)
      notes+=("$(awk -v o="$ours_s" -v e="$ours_8_s" -v w="$label" 'BEGIN {
        printf "%s on 8 threads: orvane %.4f s, %.2f times its one-thread speed", w, e, o / e }')")
    fi
  done
done

commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
[ -z "$(git status --porcelain -- src include)" ] || commit="$commit with local changes to src/ or include/"
echo "median of $runs rounds (orvane: the median of repeats 2 to 6 of each; first: repeat 1), $(nproc) cores, commit $commit"
echo "| workload | searches | orvane search s | BGL search s | orvane / BGL | orvane first s | first / BGL | orvane ms/search | BGL ms/search | routes agreeing | costs agreeing | BGL load s |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
if [ "${#notes[@]}" -gt 0 ]; then
  echo
  printf '%s\n' "${notes[@]}"
fi
