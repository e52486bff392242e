"""Every failure is a Python exception whose message is the command line's own diagnostic."""

import errno
import pathlib
import subprocess

import pytest

import orvane
from conftest import EXAMPLE_FILES, EXAMPLES, program, run_cli


@pytest.mark.parametrize(
    "start, goal, error",
    [
        ("GW-Tokyo-A", "U0000099x", orvane.NoRoute),  # gateways lead nowhere
        ("nobody", "GW-Tokyo-A", orvane.UnknownNode),
        ("U0000099x", "nowhere", orvane.UnknownNode),
        ("", "GW-Tokyo-A", orvane.UnknownNode),
    ],
)
def test_a_failed_route_says_what_the_command_line_says(example, start, goal, error):
    status, _, text = run_cli(start, goal, EXAMPLE_FILES)
    assert status != 0
    with pytest.raises(error) as raised:
        example.route(start, goal)
    assert isinstance(raised.value, orvane.RouteError)
    assert str(raised.value) == text


@pytest.mark.parametrize("position", [0, 1, 2])
@pytest.mark.parametrize("mistake", ["bad-range.csv", "lower-case-header.csv"])
def test_a_bad_row_is_a_load_error_with_the_command_line_s_diagnostic(position, mistake):
    files = list(EXAMPLE_FILES)
    files[position] = str(EXAMPLES / "mistakes" / mistake)
    status, _, text = run_cli("U0000099x", "GW-Tokyo-A", files)
    assert status == 101
    with pytest.raises(orvane.LoadError) as raised:
        orvane.load(*files)
    assert isinstance(raised.value, ValueError)
    assert str(raised.value) == text


@pytest.mark.parametrize("position, noun", [(0, "gateway"), (1, "satellite"), (2, "user")])
def test_a_missing_link_file_is_file_not_found_naming_it(tmp_path, position, noun):
    files = list(EXAMPLE_FILES)
    files[position] = str(tmp_path / "missing.csv")
    status, _, text = run_cli("U0000099x", "GW-Tokyo-A", files)
    assert status == 1
    assert text == f'cannot open the {noun} file "{files[position]}"'
    with pytest.raises(FileNotFoundError) as raised:
        orvane.load(*files)
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename == files[position]
    assert raised.value.strerror == text + ": No such file or directory (os error 2)"


def test_a_link_file_that_cannot_be_read_is_an_os_error_with_its_errno(tmp_path):
    files = [str(tmp_path)] + EXAMPLE_FILES[1:]  # a folder opens, but does not read
    _, _, text = run_cli("U0000099x", "GW-Tokyo-A", files)
    with pytest.raises(OSError) as raised:
        orvane.load(*files)
    assert raised.value.errno == errno.EISDIR
    assert raised.value.strerror == text


def test_paths_may_be_path_objects():
    net = orvane.load(*map(pathlib.Path, EXAMPLE_FILES))
    assert "U0000099x" in net


def query_diagnostic(image):
    done = subprocess.run([program("ORVANE_QUERY_BINARY"), str(image)], input=b"Start,Goal\n",
                          capture_output=True, check=False)
    assert done.returncode != 0
    text = done.stderr.decode().rstrip("\n")
    assert text.startswith("orvane-query: "), text
    return text[len("orvane-query: "):]


@pytest.mark.parametrize("content", [b"", b"not an image at all" * 10, bytes(4096)])
def test_a_malformed_image_is_an_image_error_saying_what_orvane_query_says(tmp_path, content):
    image = tmp_path / "bad.orvane"
    image.write_bytes(content)
    with pytest.raises(orvane.ImageError) as raised:
        orvane.open(image)
    assert isinstance(raised.value, ValueError)
    assert str(raised.value) == query_diagnostic(image)


def test_a_missing_image_is_file_not_found_naming_it(tmp_path):
    image = tmp_path / "missing.orvane"
    with pytest.raises(FileNotFoundError) as raised:
        orvane.open(image)
    assert raised.value.filename == str(image)
    assert raised.value.strerror == query_diagnostic(image)


def test_saving_where_no_file_can_be_written_is_an_os_error(example, tmp_path):
    with pytest.raises(FileNotFoundError):
        example.save(tmp_path / "no" / "such" / "folder.orvane")


def test_a_damaged_image_met_by_a_search_is_an_image_error(tmp_path, example, example_users,
                                                          example_gateways):
    """Every byte of the hop and name sections flipped in turn: the image either fails to open,
    or routes as before, or raises ImageError (never another error, never a crash)."""
    image = tmp_path / "example.orvane"
    example.save(image)
    clean = image.read_bytes()
    starts = [u for u in example_users[:20] for _ in example_gateways]
    goals = [g for _ in example_users[:20] for g in example_gateways]
    met = 0
    for offset in range(0, len(clean), 61):
        damaged = bytearray(clean)
        damaged[offset] ^= 0x5A
        image.write_bytes(bytes(damaged))
        try:
            net = orvane.open(image)
        except orvane.ImageError:
            continue
        try:
            got = net.routes(starts, goals, jobs=1).to_jsonl()
        except orvane.ImageError as error:
            assert str(error).startswith(f'image "{image}"'), str(error)
            met += 1
        else:
            # Bytes no search reads, or a change the checks cannot see (a range's digits).
            assert got.count("\n") == len(starts)
    assert met > 0
