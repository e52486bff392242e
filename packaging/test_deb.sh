#!/usr/bin/env bash
# Builds the Debian package the way the README does (a release build of its own, then cpack),
# runs lintian on it, unpacks it into a temporary root and checks its name, its control fields
# and its files, then routes across the example network with the unpacked binary.
#
# Usage: test_deb.sh CMAKE CPACK SOURCE_DIR VERSION
set -euo pipefail

if [ "$#" -ne 4 ]; then
  echo "usage: $0 CMAKE CPACK SOURCE_DIR VERSION" >&2
  exit 2
fi
cmake=$1 cpack=$2 source=$3 version=$4
examples=$source/examples

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in dpkg-deb dpkg-shlibdeps gzip file lintian; do
  command -v "$tool" >/dev/null 2>&1 ||
    fail "$tool is not installed (tools/install-deps --all installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The README's install path, which must need no test framework: the release preset.
if ! { (cd "$source" && "$cmake" --preset release -B "$work/build") &&
       "$cmake" --build "$work/build"; } >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  fail "the release build failed"
fi
if ! "$cpack" -G DEB --config "$work/build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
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
case "$(field Maintainer)" in
  *" <"*@*.*">") ;;
  *) fail "the Maintainer field '$(field Maintainer)' is not a name and an address" ;;
esac
case "$(field Maintainer)" in
  *.invalid\> | *.example\> | *@example.* | *@localhost*) fail "the Maintainer field is a placeholder" ;;
esac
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

for program in orvane orvane-netgen; do
  [ -f "$root/usr/bin/$program" ] && [ -x "$root/usr/bin/$program" ] ||
    fail "usr/bin/$program is missing or not executable"
  case "$(file -b "$root/usr/bin/$program")" in
    *", stripped"*) ;;
    *) fail "usr/bin/$program is not stripped" ;;
  esac
  # Debian ships man pages compressed with gzip.
  manpage="$root/usr/share/man/man1/$program.1"
  [ -f "$manpage.gz" ] || fail "usr/share/man/man1/$program.1.gz is missing"
  [ ! -e "$manpage" ] || fail "usr/share/man/man1/$program.1 is shipped uncompressed as well"
  gzip -dc "$manpage.gz" | cmp -s - "$source/packaging/$program.1" ||
    fail "usr/share/man/man1/$program.1.gz is not packaging/$program.1"
done

# A native package's changelog, whose newest entry is this version.
shipped_changelog="$root/usr/share/doc/orvane/changelog.gz"
[ -f "$shipped_changelog" ] || fail "usr/share/doc/orvane/changelog.gz is missing"
gzip -dc "$shipped_changelog" | cmp -s - "$source/packaging/changelog" ||
  fail "usr/share/doc/orvane/changelog.gz is not packaging/changelog"
newest=$(gzip -dc "$shipped_changelog" | head -n1)
case "$newest" in
  "orvane ($version) "*) ;;
  *) fail "the changelog's newest entry is '$newest', not version $version" ;;
esac

# The licence, in the machine-readable copyright format.
copyright="$root/usr/share/doc/orvane/copyright"
[ -f "$copyright" ] || fail "usr/share/doc/orvane/copyright is missing"
head -n1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "usr/share/doc/orvane/copyright is not in the machine-readable format"
grep -q '^License: Apache-2.0$' "$copyright" || fail "usr/share/doc/orvane/copyright names no Apache-2.0"

# lintian: no error, no warning, and none of the hardening notes a Debian user looks for.
lintian_status=0
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
  lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.log" >&2 || true
[ "$lintian_status" -eq 0 ] || fail "lintian found errors or warnings (status $lintian_status)"
if grep -E 'hardening-no-bindnow|hardening-no-relro|hardening-no-fortify-functions|hardening-no-pie|binary-has-unneeded-section' \
     "$work/lintian.log" >&2; then
  fail "lintian notes missing hardening"
fi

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
