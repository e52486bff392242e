# Types of the package for type checkers: the compiled core's, and Status, whose members the
# package makes from the library's table at import (tests/test_stubs.py holds them equal).

import enum

from ._orvane import FallingCycle as FallingCycle
from ._orvane import ImageError as ImageError
from ._orvane import LoadError as LoadError
from ._orvane import Network as Network
from ._orvane import NoRoute as NoRoute
from ._orvane import PairsError as PairsError
from ._orvane import Route as Route
from ._orvane import RouteBatch as RouteBatch
from ._orvane import RouteError as RouteError
from ._orvane import RouteMatrix as RouteMatrix
from ._orvane import SearchTooLong as SearchTooLong
from ._orvane import Series as Series
from ._orvane import SeriesBatch as SeriesBatch
from ._orvane import SeriesError as SeriesError
from ._orvane import UnknownNode as UnknownNode
from ._orvane import __version__ as __version__
from ._orvane import load as load
from ._orvane import open as open
from ._orvane import read_pairs as read_pairs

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

class Status(enum.IntEnum):
    OK = 0
    NO_ROUTE = 1
    UNKNOWN_START = 2
    UNKNOWN_GOAL = 3
    FALLING_CYCLE = 4
    TOO_LONG = 5
    OUT_OF_MEMORY = 6

def _unpickle(image_path: str, checksum: int) -> Network: ...
