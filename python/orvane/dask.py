"""Routes of a batch of pairs shared out among Dask workers (python3 -m orvane.dask).

TODO: not written yet. The plan: open the image once per worker (a Network opened from an
image pickles as its path and checksum), route each partition of a CSV of Start,Goal pairs with
Network.routes, and print RouteBatch.to_jsonl() in input order, the lines orvane-query writes.
"""

import sys


def main(argv=None):
    """The command line python3 -m orvane.dask; not written yet."""
    print("orvane.dask: not written yet; use orvane-query", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
