#!/usr/bin/env bash
# Writes the image reader's seed corpus into fuzz/corpus/image_reader/: images of small
# networks packed by orvane-pack (each under 4 KB, the fuzzers' -max_len), covering no hops,
# costs kept whole, negative ranges, names sharing long prefixes and names not ASCII.
#
# Usage: fuzz/make_image_seeds.sh PATH_TO_ORVANE_PACK
# The link files are written under relative names, so the images hold no temporary path.
set -euo pipefail
pack=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus/image_reader
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"

seed() {  # NAME GATEWAY_ROWS SATELLITE_ROWS USER_ROWS
  printf 'Source,Dest,Range\n%b' "$2" >g.csv
  printf 'Source,Dest,Range\n%b' "$3" >s.csv
  printf 'Source,Dest,Range\n%b' "$4" >u.csv
  "$pack" g.csv s.csv u.csv "$out/$1"
}

seed empty '' '' ''
seed nodes-only 'GW-A,S1,5\n' 'S1,S2,3\n' 'U1x,S1,2\n'
seed small 'GW-A,S13,100\nGW-A,S13,100.123456789\nGW-B,S12,5\nGW-B,S12,7\n' \
  'S12,S13,10\nS13,S12,-3\nS12,S13,10\nS13,S12,0.000000001\nS13,GW-A,inf\nS12,GW-B,nan\n' \
  'U1x,S12,3\nU1x,S13,4\nU2\xc3\xa9,S13,1\nU2\xc3\xa9,U1x,2\nS12,U2\xc3\xa9,1\n'
seed long-prefixes 'GW-Tokyo-A,SATELLITE-0-01,1\nGW-Tokyo-A,SATELLITE-0-01,1\n' \
  'SATELLITE-0-01,SATELLITE-0-02,2\nSATELLITE-0-02,SATELLITE-0-01,2\nSATELLITE-0-01,SATELLITE-0-02,2.5\n' \
  'U0000001x,SATELLITE-0-01,9\nU0000001x,SATELLITE-0-02,8\n'
seed falling-cycle '' 'A1,B2,1\nB2,A1,1\nA1,B2,-5\nB2,A1,-5\n' 'U,A1,1\nU,A1,1\n'
ls -l "$out"
