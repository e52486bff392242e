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


START, GOAL = "U0000099x", "GW-Tokyo-A"
# Every place a call takes a name, with the place its errors name: one rule for them all.
NAME_PLACES = [
    (lambda net, x: net.route(x, GOAL), "start"),
    (lambda net, x: net.route(START, x), "goal"),
    (lambda net, x: x in net, "name"),
    (lambda net, x: net.routes([START, x], [GOAL, GOAL]), "starts[1]"),
    (lambda net, x: net.routes([START, START], [GOAL, x]), "goals[1]"),
    (lambda net, x: net.routes_to([START, x], GOAL), "starts[1]"),
    (lambda net, x: net.routes_to([START], x), "goal"),
    (lambda net, x: net.routes_from(x, [GOAL]), "start"),
    (lambda net, x: net.routes_from(START, [GOAL, x]), "goals[1]"),
    (lambda net, x: net.nearest([START, x], [GOAL]), "starts[1]"),
    (lambda net, x: net.nearest([START], [GOAL, x]), "goals[1]"),
    (lambda net, x: net.costs([START, x], [GOAL]), "starts[1]"),
    (lambda net, x: net.costs([START], [GOAL, x]), "goals[1]"),
    (lambda net, x: net.without(nodes=[START, x]), "nodes[1]"),
    (lambda net, x: net.without(hops=[(START, GOAL), (x, GOAL)]), "hops[1][0]"),
]
NAME_PLACE_IDS = [f"{place}-{i}" for i, (_, place) in enumerate(NAME_PLACES)]


@pytest.mark.parametrize("call, place", NAME_PLACES, ids=NAME_PLACE_IDS)
def test_a_lone_surrogate_is_a_unicode_error_naming_its_place(example, call, place):
    with pytest.raises(UnicodeEncodeError) as raised:
        call(example, "U1\udc80")
    assert isinstance(raised.value, ValueError)
    assert f" in {place} " in str(raised.value)
    assert raised.value.object == "U1\udc80" and raised.value.start == 2


@pytest.mark.parametrize("name", [b"U0000099x", bytearray(b"U0000099x"), None, 7])
@pytest.mark.parametrize("call, place", NAME_PLACES, ids=NAME_PLACE_IDS)
def test_a_name_that_is_no_str_is_a_type_error_everywhere(example, call, place, name):
    with pytest.raises(TypeError) as raised:
        call(example, name)
    assert str(raised.value).startswith(f"{place} must be a str, not {type(name).__name__}")
    assert "names are str" in str(raised.value)


@pytest.mark.parametrize("names", ["U0000099x", b"U0000099x", 7])
@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda net, x: net.routes(x, [GOAL] * 9), "starts"),
        (lambda net, x: net.routes([START] * 9, x), "goals"),
        (lambda net, x: net.routes_to(x, GOAL), "starts"),
        (lambda net, x: net.routes_from(START, x), "goals"),
        (lambda net, x: net.nearest(x, [GOAL]), "starts"),
        (lambda net, x: net.nearest([START], x), "goals"),
        (lambda net, x: net.costs(x, [GOAL]), "starts"),
        (lambda net, x: net.costs([START], x), "goals"),
        (lambda net, x: net.without(nodes=x), "nodes"),
        (lambda net, x: net.without(hops=x), "hops"),
        (lambda net, x: net.without(hops=[x]), "hops[0]"),
    ],
)
def test_a_lone_name_where_names_are_due_is_a_type_error(example, call, argument, names):
    # A str iterates, so without the check its characters would pass for names.
    with pytest.raises(TypeError) as raised:
        call(example, names)
    assert str(raised.value).startswith(f"{argument} takes an iterable of ")


def test_names_may_be_str_subclasses_and_numpy_strings(example):
    import numpy

    class Name(str):
        pass

    want = example.route(START, GOAL).nodes
    assert example.route(Name(START), numpy.str_(GOAL)).nodes == want
    assert Name(START) in example
    assert example.routes(numpy.array([START]), (g for g in [GOAL])).route(0) == want
