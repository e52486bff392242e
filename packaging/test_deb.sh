#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it into a temporary root and checks
# its name, its control fields and its files, then routes across the example network with the
# unpacked binary.
#
# Usage: test_deb.sh CPACK BUILD_DIR EXAMPLES_DIR VERSION PAGE CHANGELOG
set -euo pipefail

if [ "$#" -ne 6 ]; then
  echo "usage: $0 CPACK BUILD_DIR EXAMPLES_DIR VERSION PAGE CHANGELOG" >&2
  exit 2
fi
cpack=$1 build=$2 examples=$3 version=$4 page=$5 changelog=$6

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in dpkg-deb dpkg-shlibdeps gzip; do
  command -v "$tool" >/dev/null 2>&1 ||
    fail "$tool is not installed (dpkg-shlibdeps comes with the Debian package dpkg-dev)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
fi

arch=$(dpkg --print-architecture)
deb="$work/out/orvane_${version}_${arch}.deb"
[ -f "$deb" ] || { ls -l "$work/out" >&2; fail "cpack did not write $(basename "$deb")"; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = orvane ] || fail "Package is '$(field Package)', not orvane"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)', not utils"
[ -n "$(field Maintainer)" ] || fail "the package has no Maintainer"
[ -n "$(field Description)" ] || fail "the package has no Description"
depends=$(field Depends)
for library in libc6 libstdc++6; do
  case ", $depends" in
    *", $library "* | *", $library,"* | *", $library") ;;
    *) fail "Depends does not name $library: '$depends'" ;;
  esac
done

root="$work/root"
dpkg-deb -x "$deb" "$root"

# Everything lives under /usr, nothing under /usr/local or a build path.
while read -r path; do
  case "$path" in
    ./ | ./usr/ | ./usr/*) ;;
    *) fail "the package holds $path, outside /usr" ;;
  esac
  case "$path" in
    ./usr/local/*) fail "the package holds $path under /usr/local" ;;
  esac
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t)

[ -f "$root/usr/bin/orvane" ] && [ -x "$root/usr/bin/orvane" ] ||
  fail "usr/bin/orvane is missing or not executable"
# Debian ships man pages compressed with gzip.
manpage="$root/usr/share/man/man1/orvane.1"
[ -f "$manpage.gz" ] || fail "usr/share/man/man1/orvane.1.gz is missing"
[ ! -e "$manpage" ] || fail "usr/share/man/man1/orvane.1 is shipped uncompressed as well"
gzip -dc "$manpage.gz" | cmp -s - "$page" || fail "usr/share/man/man1/orvane.1.gz is not $page"

# A native package's changelog, whose newest entry is this version.
shipped_changelog="$root/usr/share/doc/orvane/changelog.gz"
[ -f "$shipped_changelog" ] || fail "usr/share/doc/orvane/changelog.gz is missing"
gzip -dc "$shipped_changelog" | cmp -s - "$changelog" ||
  fail "usr/share/doc/orvane/changelog.gz is not $changelog"
newest=$(gzip -dc "$shipped_changelog" | head -n1)
case "$newest" in
  "orvane ($version) "*) ;;
  *) fail "the changelog's newest entry is '$newest', not version $version" ;;
esac

# The unpacked binary routes across the example network.
read -r start goal < "$examples/route.txt"
status=0
"$root/usr/bin/orvane" "$start" "$goal" "$examples/gateways.csv" "$examples/satellites.csv" \
  "$examples/users.csv" >"$work/route.txt" 2>"$work/stderr.txt" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/stderr.txt" >&2
  fail "the packaged orvane exited with status $status on the example network"
fi
[ "$(head -n1 "$work/route.txt")" = "\"$start\"" ] ||
  fail "the route's first line is '$(head -n1 "$work/route.txt")', not \"$start\""
[ "$(tail -n1 "$work/route.txt")" = "\"$goal\"" ] ||
  fail "the route's last line is '$(tail -n1 "$work/route.txt")', not \"$goal\""
[ ! -s "$work/stderr.txt" ] || fail "the packaged orvane wrote to standard error"

echo "ok: $(basename "$deb") (Depends: $depends) routes $start to $goal"
