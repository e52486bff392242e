#!/usr/bin/python3
"""Times net.routes from Python on a pairs file, beside route_pairs in C++ on the same pairs.

Usage: PYTHONPATH=build/bench/python bench/python_routes.py IMAGE PAIRS JOBS [REPEAT]
Prints the seconds of the whole call (lists of str in, NumPy arrays out) and how many answers
were routes, REPEAT times (default 1; the first also reads the image's pages), as
orvane-route-pairs (bench/route_pairs_timing.cpp) prints them for route_pairs alone; the
difference is what Python adds around the search.
"""

import csv
import sys
import time

import orvane


def main():
    image, pairs_path, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    repeat = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    with open(pairs_path, newline="", encoding="utf-8-sig") as file:
        rows = csv.reader(file)
        header = next(rows)
        start_at, goal_at = header.index("Start"), header.index("Goal")
        pairs = [(row[start_at], row[goal_at]) for row in rows if row]
    starts = [start for start, _ in pairs]
    goals = [goal for _, goal in pairs]
    net = orvane.open(image)
    for _ in range(repeat):
        began = time.perf_counter()
        batch = net.routes(starts, goals, jobs=jobs)
        took = time.perf_counter() - began
        routes = int((batch.status == orvane.Status.OK).sum())
        print(f"{len(batch)} pairs, {routes} routes, {took:.3f} s")


if __name__ == "__main__":
    main()
