"""Cheapest routes through relay networks of user terminals, satellites and gateways.

    net = orvane.load("gateways.csv", "satellites.csv", "users.csv")
    net.route("U0000099x", "GW-Tokyo-A").nodes
    batch = net.routes(starts, goals)          # NumPy arrays status, cost, hops
    matrix = net.costs(starts, goals)          # every start to every goal, 2-D arrays
    starts, goals = orvane.read_pairs("pairs.csv")  # by orvane-query's rules
    series = orvane.Series("series.csv")       # a snapshot a manifest row
    answers = series.routes(starts, goals)     # 2-D arrays, time by pair

Every route and every error message is the orvane command line's own.
"""

import enum as _enum

# The batches' arrays are NumPy's: importing it with the package keeps its import (about 0.1 s)
# out of the first call to Network.routes.
import numpy as _numpy  # noqa: F401

from ._orvane import (
    FallingCycle,
    ImageError,
    LoadError,
    Network,
    NoRoute,
    PairsError,
    Route,
    RouteBatch,
    RouteError,
    RouteMatrix,
    SearchTooLong,
    Series,
    SeriesBatch,
    SeriesError,
    UnknownNode,
    __version__,
    _status_names,
    load,
    open,
    read_pairs,
)

__all__ = [
    "FallingCycle",
    "ImageError",
    "LoadError",
    "Network",
    "NoRoute",
    "PairsError",
    "Route",
    "RouteBatch",
    "RouteError",
    "RouteMatrix",
    "SearchTooLong",
    "Series",
    "SeriesBatch",
    "SeriesError",
    "Status",
    "UnknownNode",
    "__version__",
    "load",
    "open",
    "read_pairs",
]


# The library's status table, not spelled again here.
Status = _enum.IntEnum(
    "Status",
    [(name.upper(), value) for value, name in enumerate(_status_names)],
    module=__name__,
)
Status.__doc__ = """A batch answer's status, the values of RouteBatch.status; lower-cased, the name
is orvane-query's status (Status.NO_ROUTE is "no_route")."""


def _status_column(codes):
    """The status codes as a pandas Categorical whose categories are every status, in the
    library's order, so that frames of different batches share one dtype."""
    import pandas

    return pandas.Categorical.from_codes(codes, categories=list(_status_names))


def _to_pandas(self):
    """The answers as a pandas DataFrame, one row a pair in input order: start, goal, status
    (a Categorical of orvane-query's names: "ok", "no_route", ...), cost (NaN where no route),
    hops (-1 where no route) and route (the list of names, or None)."""
    import pandas

    return pandas.DataFrame(
        {
            "start": self.starts,
            "goal": self.goals,
            "status": _status_column(self.status),
            "cost": self.cost,
            "hops": self.hops,
            "route": self.route_lists(),
        }
    )


def _matrix_to_pandas(self):
    """The answers as a pandas DataFrame, one row a (start, goal) cell, row by row: the
    columns of RouteBatch.to_pandas."""
    import pandas

    rows, columns = self.shape
    return pandas.DataFrame(
        {
            "start": [start for start in self.starts for _ in range(columns)],
            "goal": self.goals * rows,
            "status": _status_column(self.status.reshape(-1)),
            "cost": self.cost.reshape(-1),
            "hops": self.hops.reshape(-1),
            "route": [route for row in self.route_lists() for route in row],
        }
    )


RouteMatrix.to_pandas = _matrix_to_pandas
RouteBatch.to_pandas = _to_pandas


def _series_to_jsonl(self, changes=False):
    """orvane-query --series's JSON lines, byte for byte; with ``changes``, those of
    ``--series --changes``: only the answers that differ from the pair's at the snapshot before
    (all at the first)."""
    return self._jsonl(changes).decode()


def _series_changes(self):
    """The answers orvane-query --series --changes writes, in its order, as a pandas DataFrame:
    time (the snapshot's, a float), start, goal, status (a Categorical as RouteBatch.to_pandas
    gives it), cost, hops and route."""
    import numpy
    import pandas

    rows, columns, routes = self._answers(False)
    return pandas.DataFrame(
        {
            "time": self.times[rows],
            "start": numpy.array(self.starts, dtype=object)[columns],
            "goal": numpy.array(self.goals, dtype=object)[columns],
            "status": _status_column(self.status[rows, columns]),
            "cost": self.cost[rows, columns],
            "hops": self.hops[rows, columns],
            "route": routes,
        }
    )


SeriesBatch.to_jsonl = _series_to_jsonl
SeriesBatch.changes = _series_changes


def _iterate(self):
    """Each pair's Route, or the RouteError Network.route would raise for it, in input order."""
    return (self[i] for i in range(len(self)))


RouteBatch.__iter__ = _iterate


def _unpickle(image_path, checksum):
    """Opens a pickled Network's image again; orvane.ImageError if it changed since."""
    from ._orvane import _open_checked

    return _open_checked(image_path, checksum)

# The classes print and pickle as members of the package users import.
for _type in (Network, Route, RouteBatch, RouteMatrix, Series, SeriesBatch):
    _type.__module__ = __name__
del _type
