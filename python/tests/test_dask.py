"""The Dask face: a two-worker local cluster answers as orvane-query does, byte for byte."""

import json
import os
import pathlib
import subprocess
import sys

import pytest
from conftest import EXAMPLES, program

import orvane
import orvane.dask

distributed = pytest.importorskip("distributed")
pd = pytest.importorskip("pandas")


@pytest.fixture(scope="module")
def image(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("dask") / "example.orvane")
    orvane.load(*(os.path.join(EXAMPLES, name)
                  for name in ("gateways.csv", "satellites.csv", "users.csv"))).save(path)
    return path


@pytest.fixture(scope="module")
def pairs_file(tmp_path_factory):
    users = pd.read_csv(os.path.join(EXAMPLES, "users.csv"), dtype=str)["Source"].unique()[:30]
    gateways = pd.read_csv(os.path.join(EXAMPLES, "gateways.csv"), dtype=str)["Source"].unique()
    rows = ["Start,Goal"]
    for start in list(users) + ["Nobody"]:
        for goal in list(gateways[:4]) + ["Nowhere", users[0]]:
            rows.append(f'"{start}","{goal}"')
    path = tmp_path_factory.mktemp("pairs") / "pairs.csv"
    path.write_text("\r\n".join(rows) + "\r\n")
    return str(path)


def query_lines(image, pairs_file):
    done = subprocess.run([program("ORVANE_QUERY_BINARY"), "--jobs", "2", image, pairs_file],
                          capture_output=True, check=True)
    return done.stdout


def test_the_command_on_a_local_cluster_prints_orvane_querys_lines(image, pairs_file):
    done = subprocess.run(
        [sys.executable, "-m", "orvane.dask", image, pairs_file, "--workers", "2",
         "--partition-size", "50"],
        capture_output=True, env=os.environ.copy(), timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout == query_lines(image, pairs_file)


def test_route_pairs_on_a_client_keeps_the_order_and_the_answers(image, pairs_file):
    pairs = pd.read_csv(pairs_file, dtype=str, keep_default_na=False)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        frame = orvane.dask.route_pairs(image, pairs, client=client, partition_size=64).compute()
        lines = orvane.dask.route_pairs(image, pairs, client=client, partition_size=64,
                                        lines=True)["line"].compute()
    assert list(frame["start"]) == list(pairs["Start"])
    assert list(frame["goal"]) == list(pairs["Goal"])
    assert "".join(lines).encode() == query_lines(image, pairs_file)
    net = orvane.open(image)
    for row in frame.head(30).itertuples():
        if row.status == "ok":
            assert row.route == net.route(row.start, row.goal).nodes


def test_a_missing_image_fails_before_any_task(tmp_path):
    with pytest.raises(FileNotFoundError):
        orvane.dask.route_pairs(str(tmp_path / "none.orvane"),
                                pd.DataFrame({"Start": ["a"], "Goal": ["b"]}))


# Pairs files as orvane-query reads them: bad ones (refused at the header or at a row, after the
# pairs before it) and good ones that pandas would read otherwise.
PAIRS_FILES = {
    "short row": b"Start,Goal\nU0000099x,GW-Tokyo-A\nU0000099x\n",
    "long row": b"Start,Goal\nU0000099x,GW-Tokyo-A,GW-Tokyo-B\n",
    "repeated column": b"Start,Goal,Start\nU0000099x,GW-Tokyo-A,U0000099x\n",
    "NUL in a field": b"Start,Goal\nU0000099x\0junk,GW-Tokyo-A\n",
    "no header": b"U0000099x,GW-Tokyo-A\n",
    "header without Start and Goal, no rows": b"From,To\n",
    "name not UTF-8": b"Start,Goal\nU0000099x,GW-Tokyo-A\nU\xff,GW-Tokyo-A\n",
    "unclosed quote": b'Start,Goal\n"U0000099x,GW-Tokyo-A\n',
    "mark, quotes, CR LF, blank line": b'\xef\xbb\xbfStart,Goal\r\n"U0000099x","GW-Tokyo-A"\r\n'
                                       b'\r\nNobody,"a,""b"""\r\n',
    "header only": b"Goal,Start\n",
    "empty file": b"",
}
def write_pairs(tmp_path, case):
    path = tmp_path / "pairs.csv"
    path.write_bytes(PAIRS_FILES[case])
    return str(path)


def run_query(image, pairs, stdin=None):
    """orvane-query's (status, stdout, diagnostic without "orvane-query: ")."""
    done = subprocess.run([program("ORVANE_QUERY_BINARY"), "--jobs", "1", image, pairs],
                          stdin=stdin, capture_output=True, check=False)
    return done.returncode, done.stdout, without_program(done.stderr, "orvane-query")


def without_program(stderr, name):
    text = stderr.decode()
    if not text:
        return ""
    assert text.startswith(name + ": ") and text.endswith("\n") and text.count("\n") == 1, text
    return text[len(name) + 2:-1]


def names_answered(stdout):
    lines = [json.loads(line) for line in stdout.decode().splitlines()]
    return [line["start"] for line in lines], [line["goal"] for line in lines]


@pytest.mark.parametrize("case", PAIRS_FILES)
def test_read_pairs_reads_as_orvane_query_reads(image, tmp_path, case):
    path = write_pairs(tmp_path, case)
    status, stdout, text = run_query(image, path)
    prefix = "Error Parsing Query Pairs.: "
    if status == 0:
        assert orvane.read_pairs(path) == names_answered(stdout)
        return
    assert status == 101 and text.startswith(prefix), text
    with pytest.raises(orvane.PairsError) as raised:
        orvane.read_pairs(pathlib.Path(path))
    assert isinstance(raised.value, ValueError)
    assert str(raised.value) == text[len(prefix):]
    # The pairs before the bad row, which orvane-query answered before it stopped.
    assert (raised.value.starts, raised.value.goals) == names_answered(stdout)


def test_read_pairs_takes_other_columns_and_refuses_a_missing_file(tmp_path):
    path = tmp_path / "hops.csv"
    path.write_bytes(b"Dest,Source,Range\nb,a,1\nd,c,2\n")
    assert orvane.read_pairs(path, columns=("Source", "Dest")) == (["a", "c"], ["b", "d"])
    for columns in [("Source", "Source"), ("", "Dest")]:
        with pytest.raises(ValueError, match="columns"):
            orvane.read_pairs(path, columns=columns)
    missing = str(tmp_path / "missing.csv")
    with pytest.raises(FileNotFoundError) as raised:
        orvane.read_pairs(missing)
    assert raised.value.filename == missing
    assert raised.value.strerror == f'cannot open the pairs file "{missing}": No such file or ' \
                                    "directory (os error 2)"
