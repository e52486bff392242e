"""The Dask face: a two-worker local cluster answers as orvane-query does, byte for byte."""

import os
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
                                  dashboard_address=None) as cluster, \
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
