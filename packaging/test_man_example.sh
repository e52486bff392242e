#!/usr/bin/env bash
# Checks that the route shown in the man page's EXAMPLES section is what the program prints
# for the example network, so the page cannot drift from the program.
#
# Usage: test_man_example.sh PAGE ORVANE EXAMPLES_DIR
# The page's output lines stand between the comment lines 'example-output-begin' and
# 'example-output-end'; roff's \- and \e are turned back into - and \ before comparing.
set -euo pipefail

if [ "$#" -ne 3 ]; then
  echo "usage: $0 PAGE ORVANE EXAMPLES_DIR" >&2
  exit 2
fi
page=$1 orvane=$2 examples=$3

shown=$(sed -n '/^\.\\" example-output-begin$/,/^\.\\" example-output-end$/p' "$page" |
        sed -e '1d' -e '$d' -e 's/\\-/-/g' -e 's/\\e/\\/g')
if [ -z "$shown" ]; then
  echo "FAIL: no example output block found in $page" >&2
  exit 1
fi

read -r start goal < "$examples/route.txt"
status=0
printed=$("$orvane" "$start" "$goal" "$examples/gateways.csv" "$examples/satellites.csv" \
          "$examples/users.csv") || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: $orvane $start $goal on $examples exited with status $status" >&2
  exit 1
fi

if [ "$shown" != "$printed" ]; then
  echo "FAIL: the EXAMPLES output in $page differs from the program's output" >&2
  diff <(printf '%s\n' "$shown") <(printf '%s\n' "$printed") >&2 || true
  exit 1
fi
echo "ok: the man page shows the route the program prints ($(printf '%s\n' "$printed" | wc -l) lines)"
