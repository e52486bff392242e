"""Routes of many pairs over one network image, spread across a Dask cluster.

Each partition of the pairs is one task. A task receives the network as its image's path and
checksum (a few bytes, the way a Network opened from an image pickles), opens the image itself
by memory-mapping it (which reads no array: milliseconds), and answers its pairs with
``Network.routes``. The same code runs on a
local cluster or on a real one: the image must be at the same path on every worker (shared
storage), and ``client`` is a ``distributed.Client`` connected to the cluster's scheduler.

Run as ``python3 -m orvane.dask IMAGE PAIRS --workers N`` it answers a pairs file (CSV with the
header ``Start,Goal``) on a local cluster of N worker processes and prints orvane-query's JSON
lines, in input order.
"""

import argparse
import sys

import orvane

__all__ = ["route_pairs", "main"]

def _route_partition(pairs, network, jobs, lines):
    """Answers one partition: a pandas DataFrame with Start and Goal columns."""
    import pandas as pd

    starts = pairs["Start"].astype(str).to_numpy()
    goals = pairs["Goal"].astype(str).to_numpy()
    batch = network.routes(starts, goals, jobs=jobs)
    if lines:
        # JSON escapes a line feed inside a name, so each one ends a line (str.splitlines would
        # also split at separators a name may hold raw, such as U+2028).
        text = batch.to_jsonl()
        return pd.DataFrame({"line": [line + "\n" for line in text.split("\n")[:-1]]},
                            index=pairs.index)
    frame = batch.to_pandas()
    frame.index = pairs.index
    return frame


def _meta(lines):
    import pandas as pd

    if lines:
        return pd.DataFrame({"line": pd.Series([], dtype=object)})
    return pd.DataFrame(
        {
            "start": pd.Series([], dtype=object),
            "goal": pd.Series([], dtype=object),
            "status": pd.Series([], dtype=object),
            "cost": pd.Series([], dtype="float64"),
            "hops": pd.Series([], dtype="int32"),
            "route": pd.Series([], dtype=object),
        }
    )


def route_pairs(image_path, pairs, client=None, partition_size=100_000, jobs=1, lines=False):
    """Routes every pair of ``pairs`` over the image at ``image_path``, on a Dask cluster.

    ``pairs`` is a pandas DataFrame, or a Dask DataFrame, with ``Start`` and ``Goal`` columns.
    A pandas DataFrame is cut into partitions of ``partition_size`` pairs; a Dask DataFrame
    keeps its own. Returns a Dask DataFrame with one row a pair, in the pairs' order and index:
    ``start``, ``goal``, ``status`` (orvane-query's names: ``ok``, ``no_route``, ...), ``cost``,
    ``hops`` and ``route`` (the names, start first; None for a failed pair), or with ``lines``
    a single column ``line`` of orvane-query's JSON lines. Nothing runs until it is computed;
    with ``client`` given, the work is started on that client's cluster at once (persisted).

    Each task opens the image itself, so the image must be at ``image_path`` on every worker.
    The image is opened here first, so a missing or malformed one fails at once, and each
    worker checks it opens the same image (its checksum), raising orvane.ImageError if the
    file changed. ``jobs`` is the threads each task routes on: with a worker thread a core,
    1 keeps the cluster's cores busy without oversubscribing them.
    """
    import dask.dataframe as dd
    import pandas as pd

    network = orvane.open(image_path)
    if isinstance(pairs, pd.DataFrame):
        missing = {"Start", "Goal"} - set(pairs.columns)
        if missing:
            raise ValueError("the pairs need the columns Start and Goal; missing: "
                             + ", ".join(sorted(missing)))
        frame = dd.from_pandas(pairs[["Start", "Goal"]], chunksize=max(1, int(partition_size)),
                               sort=False)
    else:
        frame = pairs[["Start", "Goal"]]
    result = frame.map_partitions(_route_partition, network, jobs, lines, meta=_meta(lines))
    if client is not None:
        result = client.persist(result)
    return result


def _read_pairs(path):
    """The pairs file as strings, every field kept as written (no NA guessing)."""
    import pandas as pd

    source = sys.stdin if path == "-" else path
    frame = pd.read_csv(source, dtype=str, keep_default_na=False, na_filter=False,
                        encoding="utf-8-sig", skip_blank_lines=True)
    missing = {"Start", "Goal"} - set(frame.columns)
    if missing:
        raise SystemExit("orvane.dask: the pairs file needs the header Start,Goal")
    return frame[["Start", "Goal"]]


def main(argv=None):
    """``python3 -m orvane.dask IMAGE PAIRS --workers N``: orvane-query's lines, from a cluster."""
    parser = argparse.ArgumentParser(
        prog="python3 -m orvane.dask",
        description="Answer a pairs file over a network image on a local Dask cluster and print "
        "orvane-query's JSON lines in input order.")
    parser.add_argument("image", help="the network image (orvane-pack)")
    parser.add_argument("pairs", help="CSV with the header Start,Goal; - for standard input")
    parser.add_argument("--workers", type=int, default=2, help="worker processes (default 2)")
    parser.add_argument("--partition-size", type=int, default=100_000,
                        help="pairs a task (default 100000)")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers takes a number of at least 1")

    from distributed import Client, LocalCluster

    # The package's own module, not this __main__: tasks then name their function by reference.
    from orvane import dask as module

    pairs = _read_pairs(args.pairs)
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        result = module.route_pairs(args.image, pairs, client=client,
                             partition_size=args.partition_size, lines=True)
        lines = result["line"].compute()
    out = sys.stdout
    for line in lines:
        out.write(line)
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
