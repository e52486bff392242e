#!/usr/bin/env bash
# Installs the build folder into a temporary prefix, builds examples/library against the
# installed package (find_package(orvane CONFIG REQUIRED), orvane::orvane) and checks that the
# program it makes routes the bundled example as the command line does.
#
# Usage: test_consumer.sh CMAKE BUILD_DIR SOURCE_DIR ORVANE
set -euo pipefail

if [ "$#" -ne 4 ]; then
  echo "usage: $0 CMAKE BUILD_DIR SOURCE_DIR ORVANE" >&2
  exit 2
fi
cmake=$1 build=$2 source=$3 orvane=$4
examples=$source/examples

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
if ! { "$cmake" -S "$examples/library" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" &&
       "$cmake" --build "$work/build"; } >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  fail "examples/library does not build against the installed package"
fi

files=("$examples/gateways.csv" "$examples/satellites.csv" "$examples/users.csv")
got=$("$work/build/route_pairs" "${files[@]}" "$examples/library/pairs.txt") ||
  fail "route_pairs failed"

# The first pair's route, as the command line prints it, one quoted name a line.
read -r start goal <"$examples/library/pairs.txt"
want=$("$orvane" "$start" "$goal" "${files[@]}" | tr '\n' ' ')
line=$(head -n 1 <<<"$got")
[ "${line#*hops: }" = "${want% }" ] ||
  fail "route_pairs gave \"$line\", the command line \"$want\""
grep -qx 'U0000099x -> Nowhere: no node is named "Nowhere": the goal is in none of the three link files' \
  <<<"$(sed -n 2p <<<"$got")" || fail "the unknown goal's line is: $(sed -n 2p <<<"$got")"
grep -q '^Nobody -> GW-Tokyo-A: no node is named "Nobody": the start is' <<<"$got" ||
  fail "the unknown start's line is missing"
echo "ok: examples/library built against the installed package and routed as the command line"
