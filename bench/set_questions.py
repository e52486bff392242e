#!/usr/bin/python3
"""The set questions of a network image, each beside the plain per-pair way, in one run.

Usage: PYTHONPATH=build/release/python bench/set_questions.py IMAGE JOBS GATEWAY_FILE [REPEAT]

For each question it prints the seconds of the set call and of the same answers asked as
pairs through net.routes (the way before the set calls), the best of REPEAT runs (default 3)
after one that reads the image's pages, and checks that both give the same answers:
  all to one   every terminal to one gateway: net.routes_to against net.routes of the pairs
               asked in an order that keeps each searcher from aiming (goals interleaved)
  nearest      every terminal to the nearest gateway: net.nearest against 1 000 terminals'
               rows of all gateway pairs, scaled to every terminal
  matrix       1 000 terminals x every gateway: net.costs against net.routes of the meshgrid
  without      2 000 terminal-gateway pairs over the network with one satellite and 10 hops
               taken out, against the same pairs over the whole network
Terminals are orvane-netgen's (U0000000x on), gateways the Source column of GATEWAY_FILE.
"""

import random
import sys
import time

import numpy

import orvane


def best(repeat, call):
    call()  # reads the image's pages
    times = []
    for _ in range(repeat):
        began = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - began)
    return min(times), result


def main():
    image, jobs = sys.argv[1], int(sys.argv[2])
    gateways_file = sys.argv[3]
    repeat = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    net = orvane.open(image)
    terminals = []
    while f"U{len(terminals):07d}x" in net:
        terminals.append(f"U{len(terminals):07d}x")
    with open(gateways_file, encoding="utf-8-sig") as rows:
        next(rows)
        gateways = sorted({row.split(",", 1)[0] for row in rows if row.strip()})
    rng = random.Random(2027)
    print(f"{len(terminals)} terminals, {len(gateways)} gateways, {jobs} threads")

    def row(question, set_seconds, plain_seconds, note=""):
        print(f"{question:<12} set call {set_seconds:8.3f} s   per pair {plain_seconds:8.3f} s"
              f"   {plain_seconds / set_seconds:6.1f} times {note}")

    goal = gateways[0]
    t_set, to_one = best(repeat, lambda: net.routes_to(terminals, goal, jobs=jobs))
    # As many pairs, every other one to another gateway, so that no searcher is asked one goal
    # twice in a row and none aims: one plain search a pair.
    others = rng.sample(gateways[1:], 3)
    mixed_goals = [goal if i % 2 == 0 else others[i % 3] for i in range(len(terminals))]
    t_plain, mixed = best(1, lambda: net.routes(terminals, mixed_goals, jobs=jobs))
    assert mixed.cost[0::2].tobytes() == to_one.cost[0::2].tobytes()
    row("all to one", t_set, t_plain, "(every other pair to another gateway)")

    t_set, near = best(repeat, lambda: net.nearest(terminals, gateways, jobs=jobs))
    sample = terminals[:1000]
    starts = [t for t in sample for _ in gateways]
    goals = [g for _ in sample for g in gateways]
    t_plain, grid = best(1, lambda: net.routes(starts, goals, jobs=jobs))
    costs = grid.cost.reshape(len(sample), len(gateways))
    # Without negative ranges the nearest is the cheapest of the row (ties as the search takes
    # them, so only the cost is compared).
    assert numpy.array_equal(near.cost[:1000], numpy.nanmin(costs, axis=1))
    row("nearest", t_set, t_plain * len(terminals) / len(sample),
        f"(per pair measured on {len(sample)} terminals, scaled)")

    sample = rng.sample(terminals, 1000)
    t_set, matrix = best(repeat, lambda: net.costs(sample, gateways, jobs=jobs))
    starts = [t for t in sample for _ in gateways]
    goals = [g for _ in sample for g in gateways]
    t_plain, grid = best(repeat, lambda: net.routes(starts, goals, jobs=jobs))
    assert matrix.cost.tobytes() == grid.cost.reshape(matrix.shape).tobytes()
    row("matrix", t_set, t_plain)

    pairs = [(rng.choice(terminals), rng.choice(gateways)) for _ in range(2000)]
    starts, goals = [s for s, _ in pairs], [g for _, g in pairs]
    whole = net.routes(starts, goals, jobs=1)
    on_routes = [name for i in range(len(whole)) if whole.status[i] == 0
                 for name in whole.route(i)[1:-1]]
    satellite = max(set(on_routes), key=on_routes.count)
    hops = []
    for i in range(len(whole)):
        nodes = whole.route(i) if whole.status[i] == 0 else []
        if len(nodes) > 3 and satellite not in nodes and len(hops) < 10:
            hops.append((nodes[1], nodes[2]))
    failed = net.without(nodes=[satellite], hops=sorted(set(hops)))
    t_whole, _ = best(repeat, lambda: net.routes(starts, goals, jobs=1))
    t_without, _ = best(repeat, lambda: failed.routes(starts, goals, jobs=1))
    print(f"{'without':<12} 2 000 pairs on 1 thread: {t_without:.3f} s with {satellite} and "
          f"{len(set(hops))} hops taken out, {t_whole:.3f} s whole, "
          f"{t_without / t_whole:.2f} times")


if __name__ == "__main__":
    main()
