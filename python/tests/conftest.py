"""What the tests of the Python module share: the programs of the same build (named by the
environment ctest sets), the bundled example network, and small networks written on the spot."""

import csv
import os
import pathlib
import subprocess

import pytest

import orvane

SOURCE_DIR = pathlib.Path(os.environ.get("ORVANE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
EXAMPLES = SOURCE_DIR / "examples"
EXAMPLE_FILES = [str(EXAMPLES / name) for name in ("gateways.csv", "satellites.csv", "users.csv")]


def program(variable):
    """The path of one of the build's programs, from the environment ctest sets."""
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} is not set: run these tests through ctest")
    return path


def run_cli(start, goal, files):
    """The command line's answer: (exit status, route names or None, diagnostic text). The
    diagnostic is standard error without its "orvane: " prefix, as the module's messages are."""
    done = subprocess.run(
        [program("ORVANE_BINARY"), start, goal, *files], capture_output=True, check=False
    )
    if done.returncode == 0:
        lines = done.stdout.decode().splitlines()
        # One quoted name a line; the names here need no escapes.
        assert all(line.startswith('"') and line.endswith('"') for line in lines), lines
        return 0, [line[1:-1] for line in lines], ""
    return done.returncode, None, diagnostic(done.stderr)


def diagnostic(stderr):
    text = stderr.decode().rstrip("\n")
    assert text.startswith("orvane: "), text
    return text[len("orvane: ") :]


def write_link_file(path, rows):
    with open(path, "w", newline="") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(["Source", "Dest", "Range"])
        writer.writerows(rows)
    return str(path)


def write_network(directory, gateway_rows=(), satellite_rows=(), user_rows=()):
    """Writes three link files into `directory` and returns their paths."""
    directory = pathlib.Path(directory)
    return [
        write_link_file(directory / "gateways.csv", gateway_rows),
        write_link_file(directory / "satellites.csv", satellite_rows),
        write_link_file(directory / "users.csv", user_rows),
    ]


@pytest.fixture(scope="session")
def example():
    return orvane.load(*EXAMPLE_FILES)


def column(path, name):
    with open(path, newline="") as rows:
        return [row[name] for row in csv.DictReader(rows)]


@pytest.fixture(scope="session")
def example_users():
    return sorted(set(column(EXAMPLE_FILES[2], "Source")))


@pytest.fixture(scope="session")
def example_gateways():
    return sorted(set(column(EXAMPLE_FILES[0], "Source")))
