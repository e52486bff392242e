#!/usr/bin/env bash
# Installs the build folder into a temporary prefix and checks what lands there.
#
# Usage: test_install.sh CMAKE BUILD_DIR PAGE
set -euo pipefail

if [ "$#" -ne 3 ]; then
  echo "usage: $0 CMAKE BUILD_DIR PAGE" >&2
  exit 2
fi
cmake=$1 build=$2 page=$3

prefix=$(mktemp -d "${TMPDIR:-/tmp}/orvane-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

[ -f "$prefix/bin/orvane" ] && [ -x "$prefix/bin/orvane" ] ||
  fail "bin/orvane is missing or not executable under $prefix"
[ -f "$prefix/share/man/man1/orvane.1" ] || fail "share/man/man1/orvane.1 is missing under $prefix"
cmp -s "$page" "$prefix/share/man/man1/orvane.1" ||
  fail "the installed man page differs from $page"
[ -f "$prefix/share/doc/orvane/changelog" ] || fail "share/doc/orvane/changelog is missing"
[ -f "$prefix/share/doc/orvane/copyright" ] || fail "share/doc/orvane/copyright is missing"
for program in orvane-netgen orvane-pack orvane-query; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is missing or not executable"
  [ -f "$prefix/share/man/man1/$program.1" ] || fail "share/man/man1/$program.1 is missing"
done

# The installed file is the program: it answers a wrong argument count as documented.
status=0
out=$("$prefix/bin/orvane") || status=$?
[ "$status" -eq 1 ] || fail "installed orvane with no arguments exited with $status, not 1"
expected="Problem parsing arguments: Not the correct number of input arguments. Number of input arguments should be 5."
[ "$out" = "$expected" ] || fail "installed orvane with no arguments printed: $out"

# The Python module, where the build has one: in the interpreter's site folder under the prefix.
site=$(sed -n 's/^ORVANE_PYTHON_INSTALL_DIR:STRING=//p' "$build/CMakeCache.txt")
if [ -d "$build/python/orvane" ]; then
  [ -n "$site" ] || fail "the build has a Python module but no ORVANE_PYTHON_INSTALL_DIR"
  PYTHONPATH="$prefix/$site" /usr/bin/python3 -c '
import sys, orvane
assert orvane.__file__.startswith(sys.argv[1]), orvane.__file__
' "$prefix/$site" || fail "the installed Python module does not import from $prefix/$site"
fi

echo "ok: the programs, their man pages, the changelog and the copyright file installed"
