#!/usr/bin/env bash
# Each program's bash completion, sourced as bash-completion would source it, offers what the
# program takes at a few places on the line.
# Usage: packaging/test_completions.sh COMPLETIONS_DIR
set -euo pipefail
dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch gateways.csv satellites.csv users.csv
mkdir out
failures=0

# offers PROGRAM "WORDS..." EXPECTED: completing the last word of WORDS gives EXPECTED.
offers() {
  local program=$1 line=$2 want=$3
  # shellcheck disable=SC1090
  source "$dir/$program"
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  local function_name
  function_name=$(complete -p "$program" | sed -E 's/.*-F ([^ ]+).*/\1/')
  "$function_name"
  local got="${COMPREPLY[*]:-}"
  if [ "$got" != "$want" ]; then
    echo "$program: completing \"$line\" gave \"$got\", wanted \"$want\"" >&2
    failures=$((failures + 1))
  fi
}

offers orvane "orvane g" "gateways.csv"
offers orvane "orvane g s u U1 " ""
offers orvane-pack "orvane-pack --v" "--version"
offers orvane-pack "orvane-pack gateways.csv s" "satellites.csv"
offers orvane-query "orvane-query --for" "--format"
offers orvane-query "orvane-query --format " "jsonl csv"
offers orvane-query "orvane-query --ver" "--verify --version"
offers orvane-query "orvane-query --links g" "gateways.csv"
offers orvane-query "orvane-query --ser" "--series"
offers orvane-query "orvane-query --series series.csv --ch" "--changes"
offers orvane-pack "orvane-pack --se" "--series"
offers orvane-netgen "orvane-netgen " "T S M L XL"
offers orvane-netgen "orvane-netgen --seed 3 M o" "out"
offers orvane-netgen "orvane-netgen M out --s" "--seed --scale --series"
offers orvane-netgen "orvane-netgen M out --g" "--gateways"
# The three values of --series, a negative START among them, are not operands or options.
offers orvane-netgen "orvane-netgen --series -5 0.1 " ""
offers orvane-netgen "orvane-netgen --series -5 0.1 20 --at 1 " "T S M L XL"
[ "$failures" -eq 0 ] && echo "ok: every completion offers what its program takes"
exit $((failures > 0))
