#!/usr/bin/python3
"""orvane beside the Python graph libraries a user would reach for, on one network.

Usage: bench/python_alternatives.py LINK_DIR LIBRARY [PAIRS]
  LINK_DIR holds gateways.csv, satellites.csv and users.csv; LIBRARY is orvane, orvane-image,
  networkx or igraph; PAIRS (default 20) routes from users to gateways, taken evenly from the
  files. Prints one JSON object: the time to load, the median time a route, the peak memory of
  the process, and each route's cost (to check that all libraries answer alike).

Each library runs in a process of its own (so its peak memory is its own). The graph libraries
are given the same network orvane builds, written as a user would: the rows read with the csv
module, gateway rows reversed, a row's hop kept only when its destination existed before the
row (or is its own source), the cost its Range times the weight of the destination's class.
"""

import csv
import json
import os
import resource
import statistics
import sys
import time

WEIGHTS = {0: 2.718, 1: 3.141, 2: 4.04}


def weight(name):
    last = name[-1:] if name else ""
    return WEIGHTS[int(last) % 3] if last.isdigit() else 1999.9


def read_hops(link_dir):
    """The hops as (source, dest, cost), by the recording rule, and the names in order."""
    seen = set()
    hops = []
    for name, reverse in (("gateways.csv", True), ("satellites.csv", False),
                          ("users.csv", False)):
        with open(os.path.join(link_dir, name), newline="", encoding="utf-8-sig") as file:
            rows = csv.reader(file)
            next(rows)
            for source, dest, distance in rows:
                if reverse:
                    source, dest = dest, source
                existed = dest in seen or dest == source
                seen.add(source)
                seen.add(dest)
                if existed:
                    hops.append((source, dest, float(distance) * weight(dest)))
    return hops


def pick_pairs(link_dir, count):
    def column(name, index):
        with open(os.path.join(link_dir, name), newline="") as file:
            rows = csv.reader(file)
            next(rows)
            return list(dict.fromkeys(row[index] for row in rows))

    users = column("users.csv", 0)
    gateways = column("gateways.csv", 0)
    return [(users[i * len(users) // count], gateways[(i * 7) % len(gateways)])
            for i in range(count)]


def run_orvane(link_dir, image):
    sys.path.insert(0, os.environ.get("ORVANE_PYTHON", "build/release/python"))
    import orvane

    start = time.perf_counter()
    if image:
        net = orvane.open(image)
    else:
        net = orvane.load(*(os.path.join(link_dir, n)
                            for n in ("gateways.csv", "satellites.csv", "users.csv")))
    loaded = time.perf_counter() - start

    def route(s, g):
        try:
            return net.route(s, g).cost
        except orvane.RouteError:
            return None

    return loaded, route


def run_networkx(link_dir):
    import networkx as nx

    start = time.perf_counter()
    graph = nx.DiGraph()
    for source, dest, cost in read_hops(link_dir):
        # Repeated rows are parallel hops: the cheapest is the one a route takes.
        if not graph.has_edge(source, dest) or cost < graph[source][dest]["weight"]:
            graph.add_edge(source, dest, weight=cost)
    loaded = time.perf_counter() - start

    def route(s, g):
        try:
            return nx.dijkstra_path_length(graph, s, g, weight="weight")
        except (nx.NetworkXNoPath, nx.NodeNotFound):
            return None

    return loaded, route


def run_igraph(link_dir):
    import igraph

    start = time.perf_counter()
    ids = {}
    edges = []
    costs = []
    for source, dest, cost in read_hops(link_dir):
        edges.append((ids.setdefault(source, len(ids)), ids.setdefault(dest, len(ids))))
        costs.append(cost)
    graph = igraph.Graph(n=len(ids), edges=edges, directed=True)
    graph.es["weight"] = costs
    del edges, costs
    loaded = time.perf_counter() - start

    def route(s, g):
        if s not in ids or g not in ids:
            return None
        cost = graph.distances(ids[s], ids[g], weights="weight", mode="out")[0][0]
        return None if cost == float("inf") else cost

    return loaded, route


def main():
    link_dir, library = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    pairs = pick_pairs(link_dir, count)
    if library == "orvane":
        loaded, route = run_orvane(link_dir, None)
    elif library == "orvane-image":
        loaded, route = run_orvane(link_dir, os.environ["ORVANE_IMAGE"])
    elif library == "networkx":
        loaded, route = run_networkx(link_dir)
    elif library == "igraph":
        loaded, route = run_igraph(link_dir)
    else:
        raise SystemExit("library: orvane, orvane-image, networkx or igraph")
    times, costs = [], []
    for s, g in pairs:
        start = time.perf_counter()
        costs.append(route(s, g))
        times.append(time.perf_counter() - start)
    peak_mib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps({"library": library, "load_s": round(loaded, 3),
                      "route_ms_median": round(statistics.median(times) * 1000, 3),
                      "route_ms_max": round(max(times) * 1000, 3), "peak_mib": round(peak_mib, 1),
                      "pairs": pairs, "costs": costs}))


if __name__ == "__main__":
    main()
