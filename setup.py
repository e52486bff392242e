# SPDX-License-Identifier: Apache-2.0
"""The build hook of `pip install .`: CMake builds the module orvane for the running
interpreter, as the presets do, and setuptools packs it with python/orvane into a wheel.

pyproject.toml holds the package's metadata; this file holds only what needs code: the
version, read from CMakeLists.txt, and the CMake build.

ORVANE_BUILD_DIR, when set, names a CMake build folder to keep and reuse across builds (one
folder per interpreter); by default the build happens in a temporary folder.
"""
import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = Path(__file__).resolve().parent


def project_version() -> str:
    """Returns x.y.z of project(orvane VERSION x.y.z), the version's one home."""
    text = (SOURCE_DIR / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"^\s*project\(\s*orvane\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)\b", text,
                      re.MULTILINE)
    if match is None:
        raise RuntimeError(f"no project(orvane VERSION x.y.z) in {SOURCE_DIR / 'CMakeLists.txt'}")
    return match.group(1)


# setuptools writes build/ and orvane.egg-info beside this file by default; everything goes
# into one temporary folder instead, so that a build leaves the clone as it found it.
SCRATCH = Path(tempfile.mkdtemp(prefix="orvane-setup."))
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)


class CMakeBuild(build_ext):
    """Builds the one extension, orvane._orvane, with CMake and lays the package CMake made
    (<build>/python/orvane: the module and every file of python/orvane it ships) into the
    wheel's tree."""

    def build_extension(self, ext: Extension) -> None:
        if self.inplace:
            raise RuntimeError("orvane builds no module into the source tree: use a preset "
                               "build and PYTHONPATH=build/<preset>/python (README, From Python)")
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("building orvane needs cmake (tools/install-deps)")
        build_dir = Path(os.environ.get("ORVANE_BUILD_DIR") or SCRATCH / "cmake").resolve()
        # The module only: no tests, benchmarks or fuzz targets, and the interpreter running
        # this build (a venv's python too), not the presets' /usr/bin/python3.
        configure = [cmake, "-S", str(SOURCE_DIR), "-B", str(build_dir),
                     "-DCMAKE_BUILD_TYPE=Release", "-DORVANE_TESTS=OFF",
                     "-DORVANE_BENCHMARKS=OFF", "-DORVANE_FUZZ=OFF", "-DORVANE_SANITIZE=OFF",
                     "-DORVANE_PYTHON=ON", f"-DORVANE_PYTHON_EXECUTABLE={sys.executable}"]
        # A generator is chosen once per build folder; CMake refuses another one later.
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)

        # python/CMakeLists.txt lays the package out at configure time, and only when it can
        # build the module; its message above says what is missing otherwise.
        package = build_dir / "python" / "orvane"
        if not package.is_dir():
            raise RuntimeError(f"CMake configured no Python module for {sys.executable}: it "
                               "needs pybind11-dev, python3-dev and NumPy for it")
        jobs = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else [
            "-j", str(len(os.sched_getaffinity(0)))]
        subprocess.run([cmake, "--build", str(build_dir), "--target", "orvane_python", *jobs],
                       check=True)

        module = Path(self.get_ext_fullpath(ext.name))
        shutil.copytree(package, module.parent, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns("__pycache__"))
        # setuptools names the file by this interpreter's EXT_SUFFIX, as pybind11 does.
        if not module.is_file():
            raise RuntimeError(f"CMake built no {module.name} in {package}")


# Here rather than in pyproject.toml, where setuptools 66 calls [tool.setuptools] beta. Every
# module of python/orvane ships as a module; its stubs and typing marker as data.
setup(
    version=project_version(),
    packages=["orvane"],
    package_dir={"orvane": "python/orvane"},
    package_data={"orvane": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("orvane._orvane", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(SCRATCH / "build")},
             "egg_info": {"egg_base": str(SCRATCH)}},
)
