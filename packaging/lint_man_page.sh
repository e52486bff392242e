#!/usr/bin/env bash
# Lints the man page with one formatter and checks that its title line carries the project's
# version.
#
# Usage: lint_man_page.sh groff|mandoc PAGE VERSION
#   groff:  groff -man -ww -z must print nothing and succeed; groff missing is a failure.
#   mandoc: mandoc -T lint must print nothing and succeed; mandoc missing exits 77 (skipped).
set -euo pipefail

if [ "$#" -ne 3 ]; then
  echo "usage: $0 groff|mandoc PAGE VERSION" >&2
  exit 2
fi
linter=$1 page=$2 version=$3

[ -r "$page" ] || { echo "FAIL: cannot read the man page $page" >&2; exit 1; }

# The version shown in the page's footer must follow the project's version.
title=$(grep -m1 '^\.TH ' "$page" || true)
case "$title" in
  *"\"orvane $version\""*) ;;
  *)
    echo "FAIL: the .TH line of $page does not name \"orvane $version\":" >&2
    echo "  $title" >&2
    exit 1
    ;;
esac

case "$linter" in
  groff)
    if ! command -v groff >/dev/null 2>&1; then
      echo "FAIL: groff is not installed (Debian package groff-base), so the man page" \
           "cannot be checked" >&2
      exit 1
    fi
    command=(groff -man -ww -z "$page")
    ;;
  mandoc)
    if ! command -v mandoc >/dev/null 2>&1; then
      echo "SKIPPED: mandoc is not installed (Debian package mandoc)" >&2
      exit 77
    fi
    command=(mandoc -T lint "$page")
    ;;
  *)
    echo "usage: $0 groff|mandoc PAGE VERSION" >&2
    exit 2
    ;;
esac

status=0
messages=$("${command[@]}" 2>&1) || status=$?
if [ "$status" -ne 0 ] || [ -n "$messages" ]; then
  echo "FAIL: ${command[*]} exited with status $status and printed:" >&2
  printf '%s\n' "$messages" >&2
  exit 1
fi
echo "ok: ${command[*]} is clean"
