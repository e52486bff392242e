"""Series from Python and Dask: every answer is the snapshot's own network's, and the lines are
orvane-query --series's, byte for byte."""

import csv
import os
import shutil
import subprocess

import numpy
import pytest
from conftest import program

import orvane
import orvane.dask


def netgen():
    path = os.environ.get("ORVANE_NETGEN_BINARY")
    if not path or not os.path.exists(path):
        pytest.skip("ORVANE_NETGEN_BINARY names no orvane-netgen")
    return path


@pytest.fixture(scope="module")
def series_dir(tmp_path_factory):
    """A four-snapshot series of link files, and the same packed into images."""
    root = tmp_path_factory.mktemp("series")
    subprocess.run([netgen(), "T", str(root / "links"), "--series", "0", "75.5", "4"],
                   check=True, capture_output=True)
    subprocess.run([program("ORVANE_PACK_BINARY"), "--series", str(root / "links" / "series.csv"),
                    str(root / "images")], check=True, capture_output=True)
    return root


@pytest.fixture(scope="module", params=["links", "images"])
def manifest(request, series_dir):
    return str(series_dir / request.param / "series.csv")


@pytest.fixture(scope="module")
def pairs(series_dir, tmp_path_factory):
    """Users of the first snapshot to gateways, a user as a goal, and unknown names: some
    answers change between snapshots, some fail."""
    first = series_dir / "links" / "0000"
    with open(first / "users.csv", newline="") as rows:
        users = sorted({row["Source"] for row in csv.DictReader(rows)})[:12]
    with open(first / "gateways.csv", newline="") as rows:
        gateways = sorted({row["Source"] for row in csv.DictReader(rows)})[:3]
    starts, goals = [], []
    for start in users + ["Nobody"]:
        for goal in gateways + ["Nowhere", users[0]]:
            starts.append(start)
            goals.append(goal)
    path = tmp_path_factory.mktemp("pairs") / "pairs.csv"
    with open(path, "w", newline="") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(["Start", "Goal"])
        writer.writerows(zip(starts, goals))
    return starts, goals, str(path)


@pytest.fixture(scope="module")
def answered(manifest, pairs):
    return orvane.Series(manifest).routes(pairs[0], pairs[1], jobs=2)


def query(manifest, pairs_file, *extra):
    return subprocess.run([program("ORVANE_QUERY_BINARY"), "--series", manifest, pairs_file,
                           *extra], capture_output=True, check=True).stdout.decode()


def test_the_series_reads_its_manifest(manifest):
    series = orvane.Series(manifest)
    assert len(series) == 4
    assert series.times.dtype == numpy.float64
    assert series.times.tolist() == [0.0, 75.5, 151.0, 226.5]
    assert series.time_texts == ["0", "75.5", "151", "226.5"]
    assert series.kind == ("images" if "images" in manifest else "link_files")


def test_each_snapshot_answers_as_its_own_network(manifest, pairs, answered):
    series = orvane.Series(manifest)
    starts, goals, _ = pairs
    assert answered.shape == (4, len(starts))
    assert (answered.status.dtype, answered.cost.dtype, answered.hops.dtype) == (
        numpy.int8, numpy.float64, numpy.int32)
    for t in range(len(series)):
        alone = series.network(t).routes(starts, goals)
        numpy.testing.assert_array_equal(answered.status[t], alone.status)
        numpy.testing.assert_array_equal(answered.cost[t], alone.cost)
        numpy.testing.assert_array_equal(answered.hops[t], alone.hops)
        for i in range(len(starts)):
            if alone.status[i] == orvane.Status.OK:
                assert answered.route(t, i) == alone.route(i)
            else:
                with pytest.raises(orvane.RouteError) as got:
                    answered.route(t, i)
                with pytest.raises(orvane.RouteError) as want:
                    alone.route(i)
                assert (type(got.value), str(got.value)) == (type(want.value), str(want.value))
    # Some answers do change over time, so --changes below is no copy of the first snapshot.
    assert answered.changed[1:].any() and not answered.changed[1:].all()


def test_the_snapshot_networks_are_what_load_and_open_make(manifest, series_dir):
    network = orvane.Series(manifest).network(2)
    if "images" in manifest:
        expected = orvane.open(str(series_dir / "images" / "0002.orvane"))
    else:
        expected = orvane.load(*(str(series_dir / "links" / "0002" / name)
                                 for name in ("gateways.csv", "satellites.csv", "users.csv")))
    assert (len(network), network.hop_count) == (len(expected), expected.hop_count)


@pytest.mark.parametrize("changes", [False, True])
def test_the_lines_are_orvane_querys(manifest, pairs, answered, changes):
    extra = ["--changes"] if changes else []
    assert answered.to_jsonl(changes=changes) == query(manifest, pairs[2], *extra)


def test_changes_holds_the_changes_lines(manifest, pairs, answered):
    import json

    lines = [json.loads(line) for line in query(manifest, pairs[2], "--changes").splitlines()]
    frame = answered.changes()
    assert list(frame.columns) == ["time", "start", "goal", "status", "cost", "hops", "route"]
    one = orvane.Series(manifest).network(0).routes(pairs[0][:1], pairs[1][:1])
    assert frame["status"].dtype == one.to_pandas()["status"].dtype
    got = [(row.time, row.start, row.goal, row.status,
            None if numpy.isnan(row.cost) else row.cost, None if row.hops < 0 else row.hops,
            row.route) for row in frame.itertuples()]
    want = [(line["time"], line["start"], line["goal"], line["status"], line["cost"],
             line["hops"], line["route"]) for line in lines]
    # JSON's cost reads back as the same double: the rows agree exactly.
    assert got == want


def test_a_batch_pickles_whole(answered):
    import pickle

    again = pickle.loads(pickle.dumps(answered))
    assert again.to_jsonl() == answered.to_jsonl()
    assert again.to_jsonl(changes=True) == answered.to_jsonl(changes=True)
    numpy.testing.assert_array_equal(again.changed, answered.changed)


def write_manifest(directory, text, snapshot):
    """A manifest in `directory` beside copies of `snapshot`'s three link files."""
    for name in ("gateways.csv", "satellites.csv", "users.csv"):
        shutil.copy(snapshot / name, directory / name)
    path = directory / "series.csv"
    path.write_text(text)
    return str(path)


LINKS = "gateways.csv,satellites.csv,users.csv"


@pytest.mark.parametrize(
    "text, words",
    [
        (f"Time,GatewayFile,SatelliteFile,UserFile\n0,{LINKS}\n5,missing.csv,satellites.csv,"
         "users.csv\n", ["line 3", "missing.csv"]),
        (f"Time,GatewayFile,SatelliteFile,UserFile\n0,{LINKS}\n0,{LINKS}\n", ["line 3"]),
        (f"Time,GatewayFile,SatelliteFile,UserFile\n5,{LINKS}\n1,{LINKS}\n", ["line 3"]),
        ("Time,GatewayFile,SatelliteFile,UserFile,Image\n0,gateways.csv,satellites.csv,"
         "users.csv,x.orvane\n", ["Image"]),
        (f"Time,GatewayFile,SatelliteFile,UserFile\nsoon,{LINKS}\n", ["line 2", "soon"]),
        ("Time,GatewayFile,SatelliteFile,UserFile\n", []),
    ],
    ids=["missing file", "repeated time", "earlier time", "mixed kinds", "bad time",
         "no snapshots"],
)
def test_a_bad_manifest_raises_series_error_naming_the_row(tmp_path, series_dir, text, words):
    path = write_manifest(tmp_path, text, series_dir / "links" / "0000")
    with pytest.raises(orvane.SeriesError) as raised:
        orvane.Series(path)
    assert isinstance(raised.value, ValueError)
    message = str(raised.value)
    assert message.startswith("Error Parsing Series Manifest.")
    for word in words:
        assert word in message, message
    # The library's line is orvane-query's diagnostic too.
    done = subprocess.run([program("ORVANE_QUERY_BINARY"), "--series", path, os.devnull],
                          capture_output=True, check=False)
    assert message in done.stderr.decode()


def test_a_manifest_that_does_not_open_is_file_not_found(tmp_path):
    with pytest.raises(FileNotFoundError):
        orvane.Series(str(tmp_path / "absent.csv"))


@pytest.mark.parametrize("block", [None, 1, 3, 10])
def test_the_dask_function_answers_as_series_routes(manifest, pairs, answered, block):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        joined = orvane.dask.series_routes(manifest, pairs[0], pairs[1], client=client,
                                           block=block, jobs=1)
    for name in ("status", "cost", "hops", "changed", "times"):
        numpy.testing.assert_array_equal(getattr(joined, name), getattr(answered, name))
    assert joined.to_jsonl() == answered.to_jsonl()
    assert joined.to_jsonl(changes=True) == answered.to_jsonl(changes=True)
    assert joined.changes().equals(answered.changes())
