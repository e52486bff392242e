"""Routes of many pairs over one network image, spread across a Dask cluster.

Each partition of the pairs is one task. A task receives the network as its image's path and
checksum (a few bytes, the way a Network opened from an image pickles), opens the image itself
by memory-mapping it (which reads no array: milliseconds), and answers its pairs with
``Network.routes``. The same code runs on a
local cluster or on a real one: the image must be at the same path on every worker (shared
storage), and ``client`` is a ``distributed.Client`` connected to the cluster's scheduler.

Run as ``python3 -m orvane.dask IMAGE PAIRS --workers N`` it answers a pairs file (CSV with the
header ``Start,Goal``) on a local cluster of N worker processes and prints orvane-query's JSON
lines, in input order. The pairs file is read by orvane-query's own reader (orvane.read_pairs)
and the image is opened before any cluster starts, so a bad file ends the command with
orvane-query's diagnostic (``orvane.dask:`` in place of ``orvane-query:``) and exit status.
"""

import argparse
import math
import os
import sys

import orvane

__all__ = ["route_pairs", "series_routes", "main"]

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
            # As RouteBatch.to_pandas gives it: every status of the library's table, in order.
            "status": pd.Series([], dtype=pd.CategoricalDtype(list(orvane._orvane._status_names))),
            "cost": pd.Series([], dtype="float64"),
            "hops": pd.Series([], dtype="int32"),
            "route": pd.Series([], dtype=object),
        }
    )


def _worker_threads(client):
    """The threads that will run the tasks: the client's cluster's, the default client's, or
    the local scheduler's (a thread a core)."""
    if client is None:
        try:
            from distributed import default_client

            client = default_client()
        except (ImportError, ValueError):
            return os.cpu_count() or 1
    return max(1, sum(client.nthreads().values()))


def _partition_count(pairs, partition_size, workers):
    """Partitions for ``pairs`` pairs: no more than ``partition_size`` pairs each, and a few for
    each worker thread, so that none waits while another answers a long partition."""
    wanted = max(workers * 4, math.ceil(pairs / max(1, int(partition_size))))
    return max(1, min(pairs, wanted))


def route_pairs(image_path, pairs, client=None, partition_size=100_000, jobs=1, lines=False):
    """Routes every pair of ``pairs`` over the image at ``image_path``, on a Dask cluster.

    ``pairs`` is a pandas DataFrame, or a Dask DataFrame, with ``Start`` and ``Goal`` columns,
    or the path of a pairs file, read by orvane-query's rules (orvane.read_pairs: a bad file
    raises orvane.PairsError with orvane-query's diagnostic). A pandas DataFrame or a file is
    cut into partitions of at most ``partition_size`` pairs, and into at least four for each
    worker thread (of ``client``, else of the default client, else a core each) while there
    are pairs enough; a Dask DataFrame keeps its own. Returns a Dask DataFrame with one row a
    pair, in the pairs' order and index: ``start``, ``goal``, ``status`` (orvane-query's
    names: ``ok``, ``no_route``, ...), ``cost``, ``hops`` and ``route`` (the names, start
    first; None for a failed pair), or with ``lines`` a single column ``line`` of
    orvane-query's JSON lines. Nothing runs until it is computed;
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
    if isinstance(pairs, (str, os.PathLike)):
        starts, goals = orvane.read_pairs(os.fspath(pairs))
        pairs = pd.DataFrame({"Start": starts, "Goal": goals}, dtype=object)
    if isinstance(pairs, pd.DataFrame):
        missing = {"Start", "Goal"} - set(pairs.columns)
        if missing:
            raise ValueError("the pairs need the columns Start and Goal; missing: "
                             + ", ".join(sorted(missing)))
        count = _partition_count(len(pairs), partition_size, _worker_threads(client))
        # A chunk size rather than a partition count: with sort=False, Dask keeps whole chunks.
        frame = dd.from_pandas(pairs[["Start", "Goal"]],
                               chunksize=max(1, math.ceil(len(pairs) / count)), sort=False)
    else:
        frame = pairs[["Start", "Goal"]]
    result = frame.map_partitions(_route_partition, network, jobs, lines, meta=_meta(lines))
    if client is not None:
        result = client.persist(result)
    return result


def _route_snapshots(manifest, starts, goals, first, stop, jobs):
    """Answers snapshots [first, stop) of the series: a task's block, a SeriesBatch."""
    return orvane.Series(manifest)._routes_between(starts, goals, jobs, first, stop)


def _join_blocks(*blocks):
    return orvane.SeriesBatch._join(list(blocks))


def series_routes(manifest, starts, goals, client=None, block=None, jobs=None):
    """Routes every pair (starts[i], goals[i]) at every snapshot of the series ``manifest``
    on a Dask cluster: one task a block of ``block`` snapshots (default: about four blocks for
    each worker thread, of ``client``, else of the default client, else a core each, with at
    least one snapshot each). Returns the SeriesBatch that ``orvane.Series(manifest).routes``
    returns, its blocks joined in time order (each block's first answers compared with the
    last of the block before, as --changes does). The manifest is read here first, so a bad
    one raises orvane.SeriesError at once; each task reads it again and opens its own
    snapshots, so the manifest and its files must be at the same paths on every worker."""
    import dask

    series = orvane.Series(manifest)
    starts, goals = list(starts), list(goals)
    count = len(series)
    if block is None:
        block = math.ceil(count / (_worker_threads(client) * 4))
    block = max(1, int(block))
    path = os.fspath(manifest)
    tasks = [dask.delayed(_route_snapshots, pure=True)(path, starts, goals, first,
                                                       min(first + block, count), jobs)
             for first in range(0, count, block)]
    joined = dask.delayed(_join_blocks, pure=True)(*tasks)
    if client is not None:
        return client.compute(joined).result()
    return joined.compute()


# How the command names itself in a diagnostic, where orvane-query says "orvane-query".
_PROGRAM = "orvane.dask"
# orvane-query's status for a fatal stop, a pairs file's bad row among them.
_FATAL_STOP = 101


def _fail(message, status):
    sys.stdout.flush()
    sys.stderr.write(f"{_PROGRAM}: {message}\n")
    sys.stderr.flush()
    return status


def main(argv=None):
    """``python3 -m orvane.dask IMAGE PAIRS --workers N``: orvane-query's lines, from a cluster.

    Fails as orvane-query does, with its message and status: a pairs file that does not open
    (1), then an image that does not open or is malformed (1 or 101), then a pairs file's bad
    header or row (101, after the lines of the pairs before it); no cluster starts for any of
    them but the last, and for that only if pairs come before the bad row."""
    parser = argparse.ArgumentParser(
        prog="python3 -m orvane.dask",
        description="Answer a pairs file over a network image on a local Dask cluster and print "
        "orvane-query's JSON lines in input order.")
    parser.add_argument("image", help="the network image (orvane-pack)")
    parser.add_argument("pairs", help="CSV with the header Start,Goal; - for standard input")
    parser.add_argument("--workers", type=int, default=2, help="worker processes (default 2)")
    parser.add_argument("--partition-size", type=int, default=100_000,
                        help="pairs a task at most (default 100000)")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers takes a number of at least 1")

    # orvane-query opens the pairs file before the image and reads it after; standard input is
    # read after the image too, so a bad image is reported without waiting for its end.
    from_stdin = args.pairs == "-"
    failure = orvane._orvane._query_image_failure(args.image) if from_stdin else None
    if failure is not None:
        return _fail(failure[1], failure[0])
    bad_row = None
    try:
        starts, goals = orvane.read_pairs(args.pairs)
    except orvane.PairsError as error:
        starts, goals, bad_row = error.starts, error.goals, error
    except OSError as error:
        return _fail(error.strerror, 1)
    failure = None if from_stdin else orvane._orvane._query_image_failure(args.image)
    if failure is not None:
        return _fail(failure[1], failure[0])

    if starts:
        import pandas as pd
        from distributed import Client, LocalCluster

        # The package's own module, not this __main__: tasks then name their function by
        # reference.
        from orvane import dask as module

        pairs = pd.DataFrame({"Start": starts, "Goal": goals}, dtype=object)
        # A free port for the scheduler's web server: with its default 8787 taken (another
        # cluster), distributed warns on standard error, which holds only the diagnostic.
        with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                          dashboard_address=":0") as cluster, Client(cluster) as client:
            result = module.route_pairs(args.image, pairs, client=client,
                                        partition_size=args.partition_size, lines=True)
            lines = result["line"].compute()
        out = sys.stdout
        for line in lines:
            out.write(line)
        out.flush()
    if bad_row is not None:
        return _fail(f"Error Parsing Query Pairs.: {bad_row}", _FATAL_STOP)
    return 0


if __name__ == "__main__":
    sys.exit(main())
