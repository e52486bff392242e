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
# The cases whose pairs all come before any bad row, so the Dask command starts no cluster.
NO_PAIRS = ["repeated column", "no header", "header without Start and Goal, no rows",
            "unclosed quote", "header only", "empty file"]


def write_pairs(tmp_path, case):
    path = tmp_path / "pairs.csv"
    path.write_bytes(PAIRS_FILES[case])
    return str(path)


def run_query(image, pairs, stdin=None):
    """orvane-query's (status, stdout, diagnostic without "orvane-query: ")."""
    done = subprocess.run([program("ORVANE_QUERY_BINARY"), "--jobs", "1", image, pairs],
                          stdin=stdin, capture_output=True, check=False)
    return done.returncode, done.stdout, without_program(done.stderr, "orvane-query")


def run_dask_command(image, pairs, stdin=None):
    done = subprocess.run([sys.executable, "-m", "orvane.dask", image, pairs, "--workers", "1"],
                          stdin=stdin, capture_output=True, env=os.environ.copy(), timeout=300)
    return done.returncode, done.stdout, without_program(done.stderr, "orvane.dask")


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


@pytest.mark.parametrize("case", PAIRS_FILES)
def test_the_command_fails_on_a_pairs_file_as_orvane_query_does(image, tmp_path, case):
    path = write_pairs(tmp_path, case)
    assert run_dask_command(image, path) == run_query(image, path)


@pytest.mark.parametrize("case", ["long row", "repeated column", "header only"])
def test_the_command_reads_standard_input_as_orvane_query_does(image, tmp_path, case):
    path = write_pairs(tmp_path, case)
    with open(path, "rb") as dask_in, open(path, "rb") as query_in:
        assert run_dask_command(image, "-", dask_in) == run_query(image, "-", query_in)


def write_bad_image(tmp_path, image, kind):
    """An image orvane-query refuses, of one kind."""
    path = tmp_path / "bad.orvane"
    if kind == "missing":
        return str(path)
    if kind == "folder":
        path.mkdir()
    elif kind == "cut short":
        with open(image, "rb") as whole:
            path.write_bytes(whole.read()[:200])
    else:
        path.write_bytes({"empty": b"", "not an image": b"not an image at all" * 10}[kind])
    return str(path)


@pytest.fixture
def no_cluster(monkeypatch):
    """Fails a test whose code starts a cluster."""
    def refuse(*args, **kwargs):
        raise AssertionError("a cluster was started")

    monkeypatch.setattr(distributed, "LocalCluster", refuse)


# A bad pairs file waits its turn: the image is reported first, as orvane-query does.
@pytest.mark.parametrize("pairs_case", ["short row", "no header"])
@pytest.mark.parametrize("kind", ["missing", "folder", "cut short", "empty", "not an image"])
def test_a_bad_image_fails_before_any_cluster_as_orvane_query_does(image, tmp_path, no_cluster,
                                                                   capsys, kind, pairs_case):
    bad = write_bad_image(tmp_path, image, kind)
    pairs = write_pairs(tmp_path, pairs_case)
    status, stdout, text = run_query(bad, pairs)
    assert status in (1, 101) and stdout == b"" and text.startswith(f'image "{bad}"'), text
    assert orvane.dask.main([bad, pairs]) == status
    captured = capsys.readouterr()
    assert captured.out == ""
    assert without_program(captured.err.encode(), "orvane.dask") == text


def test_a_pairs_file_that_does_not_open_comes_before_the_image(tmp_path, no_cluster, capsys):
    image, pairs = str(tmp_path / "missing.orvane"), str(tmp_path / "missing.csv")
    status, _, text = run_query(image, pairs)
    assert status == 1 and text.startswith("cannot open the pairs file"), text
    assert orvane.dask.main([image, pairs]) == status
    assert without_program(capsys.readouterr().err.encode(), "orvane.dask") == text


@pytest.mark.parametrize("case", NO_PAIRS)
def test_a_pairs_file_without_pairs_to_answer_starts_no_cluster(image, tmp_path, no_cluster,
                                                                capsys, case):
    path = write_pairs(tmp_path, case)
    status, _, text = run_query(image, path)
    assert orvane.dask.main([image, path]) == status
    assert without_program(capsys.readouterr().err.encode(), "orvane.dask") == text


@pytest.mark.parametrize("case", PAIRS_FILES)
def test_route_pairs_reads_a_pairs_file_as_orvane_query(image, tmp_path, case):
    path = write_pairs(tmp_path, case)
    status, stdout, text = run_query(image, path)
    if status != 0:
        with pytest.raises(orvane.PairsError) as raised:
            orvane.dask.route_pairs(image, path)
        assert "Error Parsing Query Pairs.: " + str(raised.value) == text
        return
    lines = orvane.dask.route_pairs(image, pathlib.Path(path), lines=True)["line"]
    assert "".join(lines.compute(scheduler="synchronous")).encode() == stdout


@pytest.fixture(scope="module")
def many_pairs():
    users = pd.read_csv(os.path.join(EXAMPLES, "users.csv"), dtype=str)["Source"].unique()
    gateways = pd.read_csv(os.path.join(EXAMPLES, "gateways.csv"), dtype=str)["Source"].unique()
    count = 100_000
    return pd.DataFrame({"Start": [users[i % len(users)] for i in range(count)],
                         "Goal": [gateways[i % len(gateways)] for i in range(count)]})


@pytest.mark.parametrize("workers_from", ["client", "default client", "cores"])
def test_the_default_partitions_keep_every_worker_busy(image, many_pairs, workers_from):
    if workers_from == "cores":
        frame = orvane.dask.route_pairs(image, many_pairs)
        assert frame.npartitions >= (os.cpu_count() or 1)
        return
    with distributed.LocalCluster(n_workers=3, threads_per_worker=2, processes=False,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        if workers_from == "client":
            frame = orvane.dask.route_pairs(image, many_pairs, client=client)
        else:
            frame = orvane.dask.route_pairs(image, many_pairs)
        assert frame.npartitions >= 6
        sizes = frame.map_partitions(len).compute()
    assert sizes.sum() == len(many_pairs) and sizes.max() <= 100_000


@pytest.mark.parametrize("count, partition_size, workers, least", [
    (1000, 10, 1, 100),      # partition_size caps every partition
    (5, 100_000, 8, 5),      # never more partitions than pairs
    (1, 100_000, 8, 1),
])
def test_partitions_follow_the_partition_size_and_the_pairs(image, count, partition_size, workers,
                                                            least):
    pairs = pd.DataFrame({"Start": ["U0000099x"] * count, "Goal": ["GW-Tokyo-A"] * count})
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=False,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        frame = orvane.dask.route_pairs(image, pairs, client=client, partition_size=partition_size)
        sizes = frame.map_partitions(len).compute()
    assert frame.npartitions >= least
    assert sizes.sum() == count and sizes.max() <= partition_size and sizes.min() >= 1
