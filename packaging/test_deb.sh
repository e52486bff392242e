#!/usr/bin/env bash
# Builds the Debian packages the way the README does (a release build of its own, then cpack),
# runs lintian on them, unpacks each into a temporary root and checks its name, its control
# fields and its files; then routes across the example network with the unpacked orvane,
# orvane-query and Python module, and builds examples/library against the unpacked liborvane-dev.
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
program_package=orvane dev_package=liborvane-dev python_package=python3-orvane
deb_of() { echo "$work/out/$1_${version}_${arch}.deb"; }
root_of() { echo "$work/root-$1"; }
field_of() { dpkg-deb -f "$(deb_of "$1")" "$2"; }

# One package per component, and no other.
one_line() { tr '\n' ' ' | sed 's/ $//'; }
written=$(find "$work/out" -maxdepth 1 -name '*.deb' -printf '%f\n' | sort | one_line)
expected=$(for package in $program_package $dev_package $python_package; do basename "$(deb_of "$package")"; done |
  sort | one_line)
[ "$written" = "$expected" ] || fail "cpack wrote '$written', not '$expected'"

# What every package needs: its control fields, every file under /usr and none under
# /usr/local, and the changelog and copyright file in /usr/share/doc/<package>.
check_package() {
  local package=$1 section=$2 deb root name want got maintainer
  deb=$(deb_of "$package") root=$(root_of "$package")
  while read -r name want; do
    got=$(field_of "$package" "$name")
    [ "$got" = "$want" ] || fail "$package: $name is '$got', not $want"
  done <<FIELDS
Package $package
Source orvane
Version $version
Architecture $arch
Section $section
FIELDS
  maintainer=$(field_of "$package" Maintainer)
  case "$maintainer" in
    *" <"*@*.*">") ;;
    *) fail "$package: the Maintainer field '$maintainer' is not a name and an address" ;;
  esac
  case "$maintainer" in
    *.invalid\> | *.example\> | *@example.* | *@localhost*)
      fail "$package: the Maintainer field is a placeholder" ;;
  esac
  [ -n "$(field_of "$package" Description)" ] || fail "$package has no Description"

  dpkg-deb -x "$deb" "$root"
  while read -r path; do
    case "$path" in
      ./ | ./usr/ | ./usr/*) ;;
      *) fail "$package holds $path, outside /usr" ;;
    esac
    case "$path" in
      ./usr/local/*) fail "$package holds $path under /usr/local" ;;
    esac
  done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t)

  # A native package's changelog, whose newest entry is this version.
  local doc=$root/usr/share/doc/$package
  [ -f "$doc/changelog.gz" ] || fail "usr/share/doc/$package/changelog.gz is missing"
  gzip -dc "$doc/changelog.gz" | cmp -s - "$source/packaging/changelog" ||
    fail "usr/share/doc/$package/changelog.gz is not packaging/changelog"
  local newest
  newest=$(gzip -dc "$doc/changelog.gz" | head -n1)
  case "$newest" in
    "orvane ($version) "*) ;;
    *) fail "$package: the changelog's newest entry is '$newest', not version $version" ;;
  esac
  # The licence, in the machine-readable copyright format.
  [ -f "$doc/copyright" ] || fail "usr/share/doc/$package/copyright is missing"
  head -n1 "$doc/copyright" |
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    fail "usr/share/doc/$package/copyright is not in the machine-readable format"
  grep -q '^License: Apache-2.0$' "$doc/copyright" ||
    fail "usr/share/doc/$package/copyright names no Apache-2.0"
}
check_package $program_package utils
check_package $dev_package libdevel
check_package $python_package python

# The program's package.
root=$(root_of $program_package)
depends=$(field_of $program_package Depends)
for library in libc6 libstdc++6; do
  case ", $depends" in
    *", $library "* | *", $library,"* | *", $library") ;;
    *) fail "Depends does not name $library: '$depends'" ;;
  esac
done
for program in orvane orvane-netgen orvane-pack orvane-query; do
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
  completion="$root/usr/share/bash-completion/completions/$program"
  cmp -s "$completion" "$source/packaging/completions/$program" ||
    fail "usr/share/bash-completion/completions/$program is not packaging/completions/$program"
done

# No file is in both packages, so that they install side by side.
files_of() { dpkg-deb --fsys-tarfile "$(deb_of "$1")" | tar -t | grep -v '/$' | sort; }
for pair in "$program_package $dev_package" "$program_package $python_package" \
  "$dev_package $python_package"; do
  read -r one other <<<"$pair"
  shared=$(comm -12 <(files_of "$one") <(files_of "$other"))
  [ -z "$shared" ] || fail "$one and $other both hold $(one_line <<<"$shared")"
done

# The development package: the public headers, each as in include/orvane, the static library
# and the CMake package, in the plain or the multiarch library folder; nothing else but its
# documents.
dev_root=$(root_of $dev_package)
headers_of() { [ ! -d "$1" ] || find "$1" -type f -printf '%P\n' | sort; }
headers=$(headers_of "$dev_root/usr/include/orvane")
[ "$headers" = "$(headers_of "$source/include/orvane")" ] ||
  fail "usr/include/orvane holds '$(one_line <<<"$headers")', not the files of include/orvane"
for header in $headers; do
  cmp -s "$dev_root/usr/include/orvane/$header" "$source/include/orvane/$header" ||
    fail "usr/include/orvane/$header is not include/orvane/$header"
done
libdir=$(cd "$dev_root" && find usr/lib -name liborvane.a -printf '%h\n')
case "$libdir" in
  usr/lib | usr/lib/*-*) ;;
  *) fail "liborvane.a lies in '$libdir', not in usr/lib or its multiarch folder" ;;
esac
case "$(file -b "$dev_root/$libdir/liborvane.a")" in
  *"ar archive"*) ;;
  *) fail "$libdir/liborvane.a is not a static library" ;;
esac
for config in orvaneConfig.cmake orvaneConfigVersion.cmake orvaneTargets.cmake; do
  [ -f "$dev_root/$libdir/cmake/orvane/$config" ] || fail "$libdir/cmake/orvane/$config is missing"
done
while read -r path; do
  case "$path" in
    ./usr/include/orvane/* | "./$libdir/liborvane.a" | "./$libdir/cmake/orvane/"*) ;;
    ./usr/share/doc/$dev_package/*) ;;
    *) fail "$dev_package holds $path, which is no development file" ;;
  esac
done < <(files_of $dev_package)

# lintian: no error, no warning, and none of the notes on hardening or on a static library that
# carries LTO bytecode or sections it does not need.
lintian_status=0
lintian --fail-on error,warning --display-info --tag-display-limit 0 \
  "$(deb_of $program_package)" "$(deb_of $dev_package)" "$(deb_of $python_package)" \
  >"$work/lintian.log" 2>&1 ||
  lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.log" >&2 || true
[ "$lintian_status" -eq 0 ] || fail "lintian found errors or warnings (status $lintian_status)"
notes='hardening-no-bindnow|hardening-no-relro|hardening-no-fortify-functions|hardening-no-pie'
notes+='|binary-has-unneeded-section'
notes+='|static-link-time-optimization|static-library-has-unneeded-sections'
if grep -E "$notes" "$work/lintian.log" >&2; then
  fail "lintian notes missing hardening or an unfinished static library"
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

# The unpacked batch program answers the same pair with the same route: its JSON array of names
# is the command line's quoted names joined by commas, since the example's names need no escape.
printf 'Start,Goal\n%s,%s\n' "$start" "$goal" >"$work/pairs.csv"
status=0
"$root/usr/bin/orvane-query" --links "$examples/gateways.csv" "$examples/satellites.csv" \
  "$examples/users.csv" "$work/pairs.csv" >"$work/results.jsonl" 2>"$work/stderr.txt" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/stderr.txt" >&2
  fail "the packaged orvane-query exited with status $status on the example network"
fi
[ "$(wc -l <"$work/results.jsonl")" -eq 1 ] ||
  fail "the packaged orvane-query wrote $(wc -l <"$work/results.jsonl") lines for one pair"
case "$(cat "$work/results.jsonl")" in
  *'"status":"ok"'*'"route":['"$(paste -sd, "$work/route.txt")"']'*) ;;
  *) fail "the packaged orvane-query answered '$(cat "$work/results.jsonl")', not the route of orvane" ;;
esac
[ ! -s "$work/stderr.txt" ] || fail "the packaged orvane-query wrote to standard error"

echo "ok: $(basename "$(deb_of $program_package)") (Depends: $depends) routes $start to $goal" \
  "with orvane and orvane-query"

# The Python package: the module for the system's python3, in the folder Debian's python3 reads
# for every version, depending on python3 and NumPy, with its type stubs; nothing else but its
# documents and the lintian override.
python_root=$(root_of $python_package)
python_depends=$(field_of $python_package Depends)
for package in python3 python3-numpy libc6; do
  case ", $python_depends" in
    *", $package "* | *", $package,"* | *", $package") ;;
    *) fail "$python_package: Depends does not name $package: '$python_depends'" ;;
  esac
done
site=usr/lib/python3/dist-packages
suffix=$(/usr/bin/python3 -c "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))")
want_files=$(printf '%s\n' "./$site/orvane/__init__.py" "./$site/orvane/dask.py" \
  "./$site/orvane/__init__.pyi" "./$site/orvane/_orvane.pyi" "./$site/orvane/py.typed" \
  "./$site/orvane/_orvane$suffix" "./usr/share/lintian/overrides/$python_package" \
  "./usr/share/doc/$python_package/changelog.gz" "./usr/share/doc/$python_package/copyright" |
  sort)
[ "$(files_of $python_package)" = "$want_files" ] ||
  fail "$python_package holds '$(files_of $python_package | one_line)', not '$(one_line <<<"$want_files")'"
case "$(file -b "$python_root/$site/orvane/_orvane$suffix")" in
  *"shared object"*", stripped"*) ;;
  *) fail "the extension module is not a stripped shared object" ;;
esac

# The unpacked module routes the example pair as the unpacked orvane does.
status=0
PYTHONPATH="$python_root/$site" /usr/bin/python3 -c '
import sys, orvane
assert orvane.__file__.startswith(sys.argv[1]), orvane.__file__
net = orvane.load(*sys.argv[4:7])
print("\n".join("\"%s\"" % name for name in net.route(sys.argv[2], sys.argv[3]).nodes))
' "$python_root" "$start" "$goal" "$examples/gateways.csv" "$examples/satellites.csv" \
  "$examples/users.csv" >"$work/python-route.txt" 2>"$work/stderr.txt" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/stderr.txt" >&2
  fail "the packaged Python module failed on the example network (status $status)"
fi
cmp -s "$work/python-route.txt" "$work/route.txt" ||
  fail "the packaged Python module routes '$(one_line <"$work/python-route.txt")', not the route of orvane"
echo "ok: $(basename "$(deb_of $python_package)") (Depends: $python_depends) routes $start to $goal"

# A program of one's own, built against the unpacked development package alone.
bash "$source/packaging/test_consumer.sh" "$cmake" --prefix "$dev_root/usr" "$source" \
  "$root/usr/bin/orvane"
echo "ok: $(basename "$(deb_of $dev_package)") ($libdir) builds examples/library"
