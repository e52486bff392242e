#!/usr/bin/env bash
# Checks that every example session in the documentation prints what the program prints, so
# the pages cannot drift from the program.
#
# Usage: test_doc_examples.sh ORVANE SOURCE_DIR FILE...
#   A session is a command line after "$ " (continued by a final backslash) and the lines that
#   follow it, up to the next command or the end of its block: in a man page, an .EX/.EE block
#   (roff's \-, \e, \(dq, \(ga and \(aq read back as - \ " ` '); in Markdown, a ```console
#   block. The command runs in SOURCE_DIR with standard error joined to standard output, as a
#   terminal shows both, and with build/release/orvane and orvane meaning ORVANE.
set -euo pipefail

if [ "$#" -lt 3 ]; then
  echo "usage: $0 ORVANE SOURCE_DIR FILE..." >&2
  exit 2
fi
orvane=$1 source_dir=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0 sessions=0
for doc in "$@"; do
  [ -r "$doc" ] || { echo "FAIL: cannot read $doc" >&2; exit 1; }
  rm -f "$work"/*.cmd "$work"/*.out
  # Splits the document's sessions into N.cmd and N.out files.
  awk -v dir="$work" -v man="$([[ $doc == *.md ]] && echo 0 || echo 1)" '
    function unroff(s) {
      if (!man) return s
      gsub(/\\-/, "-", s); gsub(/\\\(dq/, "\"", s); gsub(/\\\(ga/, "`", s)
      gsub(/\\\(aq/, "\047", s); gsub(/\\e/, "\\", s)
      return s
    }
    function opens(line) { return man ? line ~ /^\.EX/ : line ~ /^```console$/ }
    function closes(line) { return man ? line ~ /^\.EE/ : line ~ /^```$/ }
    opens($0) { inside = 1; current = 0; next }
    closes($0) { inside = 0; continued = 0; next }
    !inside || (man && /^\.\\"/) { next }
    continued { print unroff($0) >> (dir "/" current ".cmd"); continued = /\\(e)?$/; next }
    /^\$ / {
      current = ++n
      print unroff(substr($0, 3)) > (dir "/" current ".cmd")
      printf "" > (dir "/" current ".out")
      continued = /\\(e)?$/
      next
    }
    current > 0 { print unroff($0) >> (dir "/" current ".out") }
  ' "$doc"

  found=0
  for cmd_file in "$work"/*.cmd; do
    [ -e "$cmd_file" ] || break
    found=$((found + 1))
    command=$(sed 's#build/release/orvane#orvane#g' "$cmd_file")
    expected=$(cat "${cmd_file%.cmd}.out")
    printed=$(cd "$source_dir" && ORVANE="$orvane" bash -c \
      'orvane() { "$ORVANE" "$@"; }; '"$command" 2>&1) || true
    if [ "$printed" != "$expected" ]; then
      echo "FAIL: $doc: \$ $(head -n 1 "$cmd_file") prints otherwise than shown:" >&2
      diff <(printf '%s\n' "$expected") <(printf '%s\n' "$printed") >&2 || true
      failures=$((failures + 1))
    fi
  done
  if [ "$found" -eq 0 ]; then
    echo "FAIL: no example session found in $doc" >&2
    failures=$((failures + 1))
  fi
  sessions=$((sessions + found))
done

[ "$failures" -eq 0 ] || exit 1
echo "ok: $sessions example sessions print what the documentation shows"
