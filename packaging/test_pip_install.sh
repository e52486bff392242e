#!/usr/bin/env bash
# `pip install .` as the README has it: a fresh venv over the system's packages, the source
# tree installed into it offline, and the module imported from there and asked the example
# route, which must be the orvane program's; then a wheel built from the tree. Both builds
# share one CMake folder in a temporary folder, so the module compiles once, and the source
# tree must be left exactly as it was found.
#
# Usage: test_pip_install.sh PYTHON CMAKE SOURCE_DIR ORVANE VERSION
# Exits 77 (skipped) where PYTHON cannot make a venv with pip (python3-venv) or where setuptools
# or wheel is missing (python3-setuptools, python3-wheel).
set -euo pipefail

if [ "$#" -ne 5 ]; then
  echo "usage: $0 PYTHON CMAKE SOURCE_DIR ORVANE VERSION" >&2
  exit 2
fi
python=$1 cmake=$2 src=$3 orvane=$4 version=$5

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# Debian's python3 has the venv module without ensurepip, which python3-venv adds.
"$python" -c 'import ensurepip, venv' 2>/dev/null ||
  skip "$python cannot make a venv with pip (python3-venv)"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-pip.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Nothing from the caller's environment steers pip or the interpreter: no configuration, no
# cache, no user site, no stray path; setup.py finds the cmake this build uses.
unset PYTHONPATH PYTHONHOME PIP_INDEX_URL PIP_FIND_LINKS ORVANE_BUILD_DIR CMAKE_BUILD_PARALLEL_LEVEL
export PIP_CONFIG_FILE=/dev/null PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1
export PYTHONNOUSERSITE=1
export PATH="$(dirname "$cmake"):$PATH"
export ORVANE_BUILD_DIR="$work/cmake"

# What pip and setuptools could leave behind: any path of the tree outside .git and build/,
# and in build/ setuptools' default lib.*, temp.* and bdist.* folders (not the presets' own
# folders, which another build may make meanwhile).
tree_listing() {
  (cd "$src" && find . \( -path ./.git -o -path ./build \) -prune -o -print &&
    if [ -d build ]; then ls -A build | { grep -E '^(lib|temp|bdist)[.]' || :; } | sed 's|^|./build/|'; fi) |
    LC_ALL=C sort
}
tree_listing >"$work/tree-before"

venv=$work/venv
"$python" -m venv --system-site-packages "$venv" || fail "$python -m venv failed"
"$venv/bin/python" -c 'import setuptools, wheel' 2>/dev/null ||
  skip "the venv has no setuptools or wheel (python3-setuptools, python3-wheel)"

log=$work/build.log
# From the temporary folder, so nothing can come from the current one.
(cd "$work" && "$venv/bin/python" -m pip install -v --no-build-isolation --no-index "$src") \
  >"$log" 2>&1 || { cat "$log" >&2; fail "pip install --no-build-isolation --no-index $src failed"; }

read -r start goal <"$src/examples/route.txt"
"$orvane" "$start" "$goal" "$src/examples/gateways.csv" "$src/examples/satellites.csv" \
  "$src/examples/users.csv" >"$work/route.txt" || fail "orvane gave no example route"

(cd "$work" && "$venv/bin/python" - "$venv" "$src" "$version" "$work/route.txt") <<'PYTHON' ||
import fnmatch, importlib.metadata, pathlib, sys

venv, src, version, route_file = (pathlib.Path(arg) for arg in sys.argv[1:])
import orvane
import orvane._orvane

package = pathlib.Path(orvane.__file__).parent
for name, path in (("orvane", orvane.__file__), ("orvane._orvane", orvane._orvane.__file__)):
    assert pathlib.Path(path).is_relative_to(venv), f"{name} imports from {path}, not {venv}"
found = importlib.metadata.version("orvane")
assert found == str(version), f"the installed version is {found}, CMakeLists.txt says {version}"

def shipped(folder):
    return {p.name for p in folder.iterdir() if p.is_file() and
            any(fnmatch.fnmatch(p.name, rule) for rule in ("*.py", "*.pyi", "py.typed"))}
missing = shipped(src / "python" / "orvane") - shipped(package)
assert not missing, f"python/orvane files not installed: {sorted(missing)}"

start, goal = (src / "examples" / "route.txt").read_text().split()
examples = src / "examples"
net = orvane.load(str(examples / "gateways.csv"), str(examples / "satellites.csv"),
                  str(examples / "users.csv"))
nodes = net.route(start, goal).nodes
expected = route_file.read_text().splitlines()
assert [f'"{node}"' for node in nodes] == expected, f"route {nodes}, orvane printed {expected}"
PYTHON
  fail "the module pip installed is wrong (above)"

# A wheel, with python3-build where Debian's is installed, else with pip itself.
dist=$work/dist
if "$venv/bin/python" -c 'import build' 2>/dev/null; then
  wheel_command=("$venv/bin/python" -m build --no-isolation --wheel --outdir "$dist" "$src")
else
  echo "note: no python3-build; pip wheel builds the wheel"
  wheel_command=("$venv/bin/python" -m pip wheel --no-build-isolation --no-index --no-deps
    --wheel-dir "$dist" "$src")
fi
(cd "$work" && "${wheel_command[@]}") >"$log" 2>&1 ||
  { cat "$log" >&2; fail "${wheel_command[*]} failed"; }
wheels=("$dist"/orvane-"$version"-*.whl)
[ -f "${wheels[0]}" ] || fail "no orvane-$version-*.whl in $dist: $(ls -A "$dist")"
"$venv/bin/python" -m zipfile -l "${wheels[0]}" | grep -q ' *orvane/_orvane\.' ||
  fail "${wheels[0]} holds no module orvane/_orvane"

tree_listing >"$work/tree-after"
diff "$work/tree-before" "$work/tree-after" >&2 || fail "the builds changed the source tree $src"

echo "ok: pip installed orvane $version into a venv, which routes as orvane does; ${wheels[0]##*/} built"
