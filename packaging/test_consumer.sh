#!/usr/bin/env bash
# Builds examples/library against an installed orvane (find_package(orvane CONFIG REQUIRED),
# orvane::orvane) and checks that the program it makes routes the bundled example as the
# command line does. The installed orvane is a build folder installed into a temporary prefix,
# or a prefix already filled, such as the /usr of an unpacked liborvane-dev package.
#
# Usage: test_consumer.sh CMAKE BUILD_DIR SOURCE_DIR ORVANE
#        test_consumer.sh CMAKE --prefix PREFIX SOURCE_DIR ORVANE
set -euo pipefail

usage() {
  echo "usage: $0 CMAKE BUILD_DIR SOURCE_DIR ORVANE" >&2
  echo "       $0 CMAKE --prefix PREFIX SOURCE_DIR ORVANE" >&2
  exit 2
}
[ "$#" -ge 4 ] || usage
cmake=$1
shift
prefix="" build=""
if [ "$1" = --prefix ]; then
  prefix=$2
  shift 2
else
  build=$1
  shift
fi
[ "$#" -eq 2 ] || usage
source=$1 orvane=$2
examples=$source/examples

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -n "$build" ]; then
  prefix=$work/prefix
  "$cmake" --install "$build" --prefix "$prefix" >/dev/null
fi
if ! { "$cmake" -S "$examples/library" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" &&
       "$cmake" --build "$work/build"; } >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  fail "examples/library does not build against the orvane installed in $prefix"
fi
# The package found must be the one under test, not another orvane on the system.
found=$(sed -n 's/^orvane_DIR:PATH=//p' "$work/build/CMakeCache.txt")
case "$found" in
  "$prefix"/*) ;;
  *) fail "find_package(orvane) found '$found', not the orvane installed in $prefix" ;;
esac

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
echo "ok: examples/library built against the orvane in $prefix and routed as the command line"
