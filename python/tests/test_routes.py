"""Routes from Python are the command line's and orvane-query's, one at a time or in batches."""

import concurrent.futures
import json
import math
import pickle
import random
import subprocess

import numpy
import pytest

import orvane
from conftest import EXAMPLE_FILES, EXAMPLES, program, run_cli, write_network

ERRORS_BY_STATUS = {
    orvane.Status.NO_ROUTE: orvane.NoRoute,
    orvane.Status.UNKNOWN_START: orvane.UnknownNode,
    orvane.Status.UNKNOWN_GOAL: orvane.UnknownNode,
    orvane.Status.FALLING_CYCLE: orvane.FallingCycle,
    orvane.Status.TOO_LONG: orvane.SearchTooLong,
}


def test_the_readme_pair_routes_as_the_command_line_prints_it(example):
    start, goal = (EXAMPLES / "route.txt").read_text().split()
    route = example.route(start, goal)
    status, names, _ = run_cli(start, goal, EXAMPLE_FILES)
    assert status == 0
    assert route.nodes == names
    assert route.nodes[0] == start and route.nodes[-1] == goal
    assert route.hops == len(names) - 1
    assert route.cost > 0


def test_every_user_to_three_gateways_matches_the_command_line(example, example_users,
                                                               example_gateways):
    goals = example_gateways[:: max(1, len(example_gateways) // 3)][:3]
    assert len(goals) == 3
    pairs = [(start, goal) for start in example_users for goal in goals]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        answers = pool.map(lambda pair: run_cli(*pair, EXAMPLE_FILES), pairs)
    for (start, goal), (status, names, text) in zip(pairs, answers):
        if status == 0:
            assert example.route(start, goal).nodes == names, (start, goal)
        else:
            with pytest.raises(orvane.RouteError) as raised:
                example.route(start, goal)
            assert str(raised.value) == text, (start, goal)


def test_a_batch_prints_orvane_query_s_exact_lines(example, example_users, example_gateways,
                                                   tmp_path):
    pairs = [(user, gateway) for user in example_users[:40] for gateway in example_gateways]
    pairs += [("nobody", example_gateways[0]), (example_users[0], "nowhere")]
    pairs += [(example_gateways[0], example_users[0])]  # no route: gateways lead nowhere
    pairs_file = tmp_path / "pairs.csv"
    pairs_file.write_text("Start,Goal\n" + "".join(f"{s},{g}\n" for s, g in pairs))
    query = subprocess.run(
        [program("ORVANE_QUERY_BINARY"), "--links", *EXAMPLE_FILES, str(pairs_file)],
        capture_output=True, check=True,
    )
    batch = example.routes([s for s, _ in pairs], [g for _, g in pairs])
    assert batch.to_jsonl() == query.stdout.decode()

    frame = batch.to_pandas()
    lines = [json.loads(line) for line in query.stdout.decode().splitlines()]
    assert list(frame.columns) == ["start", "goal", "status", "cost", "hops", "route"]
    assert list(frame["status"]) == [line["status"] for line in lines]
    assert list(frame["start"]) == [line["start"] for line in lines]
    assert list(frame["goal"]) == [line["goal"] for line in lines]
    for row, line in zip(frame.itertuples(), lines):
        assert row.route == line["route"]
        if line["status"] == "ok":
            assert (row.cost, row.hops) == (line["cost"], line["hops"])
        else:
            assert math.isnan(row.cost) and row.hops == -1


def random_network(directory, seed):
    """A small network with ranges from -3 to 8, so that some searches meet falling cycles;
    names end in digits and letters alike, so every class and weight appears."""
    rng = random.Random(seed)
    names = [f"N{i}{rng.choice('abx0123456789')}" for i in range(rng.randint(3, 14))]

    def rows():
        return [(rng.choice(names), rng.choice(names), rng.randint(-3, 8))
                for _ in range(rng.randint(0, 2 * len(names)))]

    return names, write_network(directory, rows(), rows(), rows())


def doubling_network(directory, levels=24):
    """Negative ranges that make the search lower costs again and again, 2^levels times, with no
    cycle: it runs into its step limit (TOO_LONG)."""
    rows = [("Zx", f"V{i}x", 0) for i in range(levels + 1)]  # creates each node, records nothing
    rows += [("Zx", f"W{i}x", 0) for i in range(levels)] + [("Zx", "Gx", 0)]
    for i in range(levels):
        c = float((levels - i) * 2**levels)
        rows += [(f"V{i}x", f"V{i + 1}x", 0), (f"V{i}x", f"W{i}x", c),
                 (f"W{i}x", f"V{i + 1}x", -(c + 2.0 ** (levels - 1 - i)))]
    return write_network(directory, satellite_rows=rows)


def expect_batch_equals_single_routes(net, starts, goals, batch):
    assert len(batch) == len(starts)
    assert batch.status.dtype == numpy.int8
    assert batch.cost.dtype == numpy.float64
    assert batch.hops.dtype == numpy.int32
    items = list(batch)
    assert len(items) == len(starts)
    for i, (start, goal) in enumerate(zip(starts, goals)):
        status = orvane.Status(int(batch.status[i]))
        try:
            route = net.route(start, goal)
        except orvane.RouteError as error:
            assert isinstance(error, ERRORS_BY_STATUS[status]), (start, goal, status)
            assert math.isnan(batch.cost[i]) and batch.hops[i] == -1
            with pytest.raises(type(error)) as again:
                batch.route(i)
            assert str(again.value) == str(error)
            # Indexed and iterated, the error is handed back, not raised.
            for item in (batch[i], items[i]):
                assert type(item) is type(error) and str(item) == str(error)
        else:
            assert status == orvane.Status.OK, (start, goal)
            assert batch.route(i) == route.nodes
            for item in (batch[i], items[i]):
                assert item.nodes == route.nodes and item.hops == route.hops
                assert numpy.float64(item.cost).tobytes() == numpy.float64(route.cost).tobytes()
            # Bit for bit: the same additions in the same order.
            assert batch.cost[i].tobytes() == numpy.float64(route.cost).tobytes()
            assert batch.hops[i] == route.hops


def test_routes_equal_route_pair_by_pair_on_random_networks(tmp_path):
    seen = set()
    for seed in range(60):
        directory = tmp_path / str(seed)
        directory.mkdir()
        names, files = random_network(directory, seed)
        net = orvane.load(*files)
        candidates = names + ["unknown"]
        starts = [a for a in candidates for _ in candidates]
        goals = [b for _ in candidates for b in candidates]
        one_thread = net.routes(starts, goals, jobs=1)
        expect_batch_equals_single_routes(net, starts, goals, one_thread)
        eight = net.routes(numpy.array(starts), numpy.array(goals), jobs=8)
        for got, want in ((eight.status, one_thread.status), (eight.hops, one_thread.hops),
                          (eight.cost, one_thread.cost)):
            assert got.tobytes() == want.tobytes(), seed
        assert eight.to_jsonl() == one_thread.to_jsonl()
        seen.update(orvane.Status(int(s)) for s in one_thread.status)
    # The networks are there to reach these answers; a change that loses them loses the test.
    assert {orvane.Status.OK, orvane.Status.NO_ROUTE, orvane.Status.FALLING_CYCLE,
            orvane.Status.UNKNOWN_START, orvane.Status.UNKNOWN_GOAL} <= seen


def test_costs_equal_route_cell_by_cell_on_random_networks(tmp_path):
    for seed in range(30):
        directory = tmp_path / str(seed)
        directory.mkdir()
        names, files = random_network(directory, seed)
        net = orvane.load(*files)
        # A start asked twice and a goal twice, beside names the network does not bear.
        starts = names + ["unknown", names[0]]
        goals = ["nowhere"] + names + [names[-1]]
        matrix = net.costs(starts, goals, jobs=3)
        assert matrix.shape == (len(starts), len(goals))
        assert matrix.status.shape == matrix.cost.shape == matrix.hops.shape == matrix.shape
        assert matrix.status.dtype == numpy.int8 and matrix.hops.dtype == numpy.int32
        # Row by row, the same as a batch of the row's pairs.
        for i, start in enumerate(starts):
            row = net.routes([start] * len(goals), goals, jobs=1)
            for got, want in ((matrix.status[i], row.status), (matrix.hops[i], row.hops),
                              (matrix.cost[i], row.cost)):
                assert got.tobytes() == want.tobytes(), (seed, start)
            for j in range(len(goals)):
                if matrix.status[i, j] == orvane.Status.OK:
                    assert matrix.route(i, j) == row.route(j)
                else:
                    with pytest.raises(orvane.RouteError) as raised:
                        matrix.route(i, j)
                    with pytest.raises(orvane.RouteError) as again:
                        row.route(j)
                    assert str(raised.value) == str(again.value)
        one = net.costs(starts, goals, jobs=1)
        assert one.cost.tobytes() == matrix.cost.tobytes()
        assert one.status.tobytes() == matrix.status.tobytes()


def test_routes_to_and_routes_from_are_routes_of_their_pairs(tmp_path):
    for seed in range(30):
        directory = tmp_path / str(seed)
        directory.mkdir()
        names, files = random_network(directory, seed)
        net = orvane.load(*files)
        candidates = names + ["unknown"]
        # Each goal toward every start, several times over, so that its searches aim at it.
        for goal in candidates:
            starts = candidates * 3
            toward = net.routes_to(starts, goal, jobs=2)
            pairs = net.routes(starts, [goal] * len(starts), jobs=1)
            assert toward.to_jsonl() == pairs.to_jsonl(), (seed, goal)
            expect_batch_equals_single_routes(net, starts, [goal] * len(starts), toward)
        for start in candidates:
            away = net.routes_from(start, candidates, jobs=2)
            assert away.to_jsonl() == net.routes([start] * len(candidates), candidates,
                                                 jobs=1).to_jsonl()


def test_a_matrix_route_index_is_checked_and_counts_from_the_end(example, example_users,
                                                                  example_gateways):
    matrix = example.costs(example_users[:2], example_gateways[:3])
    assert matrix.route(-1, -1) == matrix.route(1, 2)
    for row, column in ((2, 0), (0, 3), (-3, 0)):
        with pytest.raises(IndexError):
            matrix.route(row, column)
    assert example.costs([], example_gateways).shape == (0, len(example_gateways))
    assert example.costs(example_users[:2], []).shape == (2, 0)


def test_a_search_past_its_step_limit_is_too_long_alike_in_a_batch(tmp_path):
    files = doubling_network(tmp_path)
    net = orvane.load(*files)
    # Each search here takes millions of steps: one batch, one route, one run of the program.
    starts, goals = ["V0x", "V0x"], ["Gx", "V3x"]
    batch = net.routes(starts, goals, jobs=8)
    assert list(batch.status) == [orvane.Status.TOO_LONG, orvane.Status.OK]
    expect_batch_equals_single_routes(net, starts, goals, batch)
    status, _, text = run_cli("V0x", "Gx", files)
    assert status != 0
    with pytest.raises(orvane.SearchTooLong) as raised:
        batch.route(0)
    assert str(raised.value) == text


def test_jobs_none_uses_every_core_with_the_same_answers(example, example_users,
                                                         example_gateways):
    starts = [u for u in example_users for _ in example_gateways]
    goals = [g for _ in example_users for g in example_gateways]
    default = example.routes(starts, goals)
    single = example.routes(starts, goals, jobs=1)
    assert default.to_jsonl() == single.to_jsonl()


@pytest.mark.parametrize(
    "starts, goals, error",
    [
        (["U0000099x"], [], ValueError),  # unequal lengths
        ([b"U0000099x"], ["GW-Tokyo-A"], TypeError),  # bytes, not str
        (["U0000099x"], [7], TypeError),
    ],
)
def test_routes_refuses_pairs_that_do_not_pair_up(example, starts, goals, error):
    with pytest.raises(error):
        example.routes(starts, goals)


def test_routes_refuses_zero_jobs(example):
    with pytest.raises(ValueError):
        example.routes(["U0000099x"], ["GW-Tokyo-A"], jobs=0)


def test_batch_route_index_is_checked_and_counts_from_the_end(example):
    batch = example.routes(["U0000099x", "nobody"], ["GW-Tokyo-A", "GW-Tokyo-A"])
    assert batch.route(-2) == batch.route(0)
    assert batch[-2].nodes == batch[0].nodes
    assert isinstance(batch[-1], orvane.UnknownNode)
    with pytest.raises(orvane.UnknownNode):
        batch.route(-1)
    for index in (2, -3):
        with pytest.raises(IndexError):
            batch.route(index)
        with pytest.raises(IndexError):
            batch[index]


def test_an_empty_batch_is_empty(example):
    batch = example.routes([], [])
    assert len(batch) == 0 and batch.status.shape == (0,) and batch.to_jsonl() == ""
    assert len(batch.to_pandas()) == 0


def test_nearest_is_the_lone_route_to_the_goal_it_chose_on_random_networks(tmp_path):
    chosen_somewhere = False
    for seed in range(40):
        directory = tmp_path / str(seed)
        directory.mkdir()
        names, files = random_network(directory, seed)
        net = orvane.load(*files)
        rng = random.Random(seed)
        # Goals with a repeat and a name no node bears; starts with a repeat and an unknown one.
        goals = rng.sample(names, max(1, len(names) // 3)) + ["nowhere"]
        goals.append(goals[0])
        starts = names + ["unknown", names[0]]
        nearest = net.nearest(starts, goals, jobs=3)
        assert len(nearest) == len(starts)
        assert nearest.goal.dtype == numpy.int64
        assert net.nearest(starts, goals, jobs=1).to_jsonl() == nearest.to_jsonl()
        for i, start in enumerate(starts):
            g = int(nearest.goal[i])
            if g < 0:
                assert nearest.status[i] != orvane.Status.OK
                assert nearest.goals[i] == ""
                assert isinstance(nearest[i], orvane.RouteError)
                continue
            chosen_somewhere = True
            # The first index that names the goal, and exactly the lone route to it.
            assert goals.index(goals[g]) == g and nearest.goals[i] == goals[g]
            route = net.route(start, goals[g])
            assert nearest.route(i) == route.nodes
            assert nearest.cost[i].tobytes() == numpy.float64(route.cost).tobytes()
    assert chosen_somewhere


def test_nearest_names_the_set_where_no_goal_is_reached(example, example_users):
    batch = example.nearest([example_users[0], "nobody"], ["nowhere", "elsewhere"])
    assert list(batch.goal) == [-1, -1]
    assert list(batch.status) == [orvane.Status.NO_ROUTE, orvane.Status.UNKNOWN_START]
    with pytest.raises(orvane.NoRoute, match=r"^no route from \"U\w+\" to any of the 2 goals: "):
        batch.route(0)
    assert example.routes([example_users[0]], ["nowhere"]).goal is None


def test_a_nearest_batch_writes_the_lines_orvane_query_nearest_writes(example, example_users,
                                                                       example_gateways,
                                                                       tmp_path):
    starts = [example_users[0], "nobody", example_users[1]]
    goals = example_gateways[:3] + ["nowhere"]
    (tmp_path / "starts.csv").write_text("Start\n" + "".join(s + "\n" for s in starts))
    (tmp_path / "goals.csv").write_text("Goal\n" + "".join(g + "\n" for g in goals))
    lines = subprocess.run(
        [program("ORVANE_QUERY_BINARY"), "--nearest", str(tmp_path / "goals.csv"), "--links",
         *EXAMPLE_FILES, str(tmp_path / "starts.csv")],
        check=True, capture_output=True, text=True).stdout
    assert example.nearest(starts, goals).to_jsonl() == lines
    assert '"goal":null' in lines  # the unknown start chose none


@pytest.fixture(scope="module")
def ring(tmp_path_factory):
    """A ring of 20 000 nodes, each start paired with the node behind it: every search walks
    the whole ring, so a batch of all the starts takes tens of seconds."""
    n = 20_000
    ring = [(f"N{i}x", f"N{(i + 1) % n}x", 1) for i in range(n)]
    files = write_network(tmp_path_factory.mktemp("ring"), satellite_rows=ring * 2)  # 2nd records
    starts = [f"N{i}x" for i in range(n)]
    goals = [f"N{(i - 1) % n}x" for i in range(n)]  # the far side of the ring
    return orvane.load(*files), starts, goals


# Every batch call over the first `count` starts of the ring, and the pairs it answers.
RING_BATCHES = {
    "routes": (lambda net, starts, goals, count, **kw:
               net.routes(starts[:count], goals[:count], jobs=2, **kw), 1),
    "routes_to": (lambda net, starts, goals, count, **kw:
                  net.routes_to(starts[:count], "N0x", jobs=2, **kw), 1),
    "routes_from": (lambda net, starts, goals, count, **kw:
                    net.routes_from("N0x", starts[:count], jobs=2, **kw), 1),
    "nearest": (lambda net, starts, goals, count, **kw:
                net.nearest(starts[:count], ["N0x"], jobs=2, **kw), 1),
    "costs": (lambda net, starts, goals, count, **kw:
              net.costs(starts[:count], ["N0x", "N1x"], jobs=2, **kw), 2),
}


# routes_from is left out: its batch is one search, which no stop cuts short.
@pytest.mark.parametrize("call", ["routes", "nearest", "routes_to", "costs"])
def test_ctrl_c_stops_a_long_batch_soon(ring, call):
    """A SIGINT while a batch runs raises KeyboardInterrupt once the threads' searches in hand
    end, not when the whole batch would have: here each of 20 000 starts searches a ring of
    20 000 nodes."""
    import signal
    import threading
    import time

    net, starts, goals = ring
    run, _ = RING_BATCHES[call]

    def batch(count):
        return run(net, starts, goals, count)

    began = time.monotonic()
    batch(100)
    whole = (time.monotonic() - began) * len(starts) / 100  # what the whole batch would take
    timer = threading.Timer(0.2, signal.raise_signal, (signal.SIGINT,))
    began = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            batch(len(starts))
    finally:
        timer.cancel()
    # A guard against a batch that runs on, not a measure of speed.
    assert time.monotonic() - began < min(5.0, 0.2 + whole / 4)


@pytest.mark.parametrize("call", sorted(RING_BATCHES))
def test_progress_ends_with_every_pair_done_on_the_calling_thread(ring, call):
    import threading

    net, starts, goals = ring
    run, per_start = RING_BATCHES[call]
    calls = []
    result = run(net, starts, goals, 30,
                 progress=lambda done, total: calls.append((done, total, threading.get_ident())))
    total = 30 * per_start
    assert calls and calls[-1][:2] == (total, total)
    assert all(t == total and thread == threading.get_ident() for _, t, thread in calls)
    assert [done for done, _, _ in calls] == sorted(done for done, _, _ in calls)
    # The answers are those of the batch without a callback.
    assert result.status.tobytes() == run(net, starts, goals, 30).status.tobytes()
    empty = []
    run(net, [], [], 0, progress=lambda *args: empty.append(args))
    assert empty == [(0, 0)]


def test_progress_comes_during_a_long_batch_and_an_exception_in_it_stops_the_batch(ring):
    import time

    net, starts, goals = ring

    class Enough(Exception):
        pass

    calls = []

    def progress(done, total):
        calls.append((time.monotonic(), done, total))
        if len(calls) == 3:
            raise Enough

    began = time.monotonic()
    with pytest.raises(Enough):
        net.routes(starts, goals, jobs=2, progress=progress)
    assert time.monotonic() - began < 5.0  # a guard: the whole batch takes far longer
    assert all(total == len(starts) and done < total for _, done, total in calls)
    # At most one call every 0.1 s (the clock's slack aside).
    assert all(b - a > 0.09 for (a, _, _), (b, _, _) in zip(calls, calls[1:]))


@pytest.mark.parametrize("progress", [1, "print"])
def test_progress_must_be_callable(example, progress):
    with pytest.raises(TypeError, match="progress must be None or a callable"):
        example.routes(["U0000099x"], ["GW-Tokyo-A"], progress=progress)


def recorded_hops(gateway_rows, satellite_rows, user_rows):
    """The hops the three files record, in recording order: a row records its hop only when its
    destination existed before it or is its own source; gateway rows run from Dest to Source."""
    nodes, hops = set(), []
    rows = [(d, s, r) for s, d, r in gateway_rows] + list(satellite_rows) + list(user_rows)
    for source, dest, range_ in rows:
        if dest in nodes or dest == source:
            hops.append((source, dest, range_))
        nodes.update((source, dest))
    return nodes, hops


def test_without_answers_as_a_network_recorded_without_those_hops(tmp_path):
    exercised = set()
    for seed in range(40):
        rng = random.Random(seed)
        names = [f"N{i}{rng.choice('abx0123456789')}" for i in range(rng.randint(3, 12))]
        files_rows = [[(rng.choice(names), rng.choice(names), rng.randint(-1, 8))
                       for _ in range(rng.randint(0, 3 * len(names)))] for _ in range(3)]
        directory = tmp_path / str(seed)
        directory.mkdir()
        net = orvane.load(*write_network(directory, *files_rows))
        nodes, hops = recorded_hops(*files_rows)
        if not hops:
            continue
        gone_nodes = rng.sample(sorted(nodes), rng.randint(0, min(2, len(nodes))))
        gone_pairs = list({(s, d) for s, d, _ in rng.sample(hops, rng.randint(1, min(3, len(hops))))})
        # In two steps, the second over the first's result: the parts add up.
        first = [p for p in gone_pairs[1:] if not set(p) & set(gone_nodes)]
        reduced = net.without(hops=first).without(
            nodes=gone_nodes, hops=[p for p in gone_pairs if p not in first])
        # The reference: every node made first (by rows that record nothing), then exactly the
        # hops that remain, in their order.
        kept = [(s, d, r) for s, d, r in hops
                if s not in gone_nodes and d not in gone_nodes and (s, d) not in gone_pairs]
        creators = [("Zmaker", n, 0) for n in sorted(nodes)]
        reference_dir = directory / "reference"
        reference_dir.mkdir()
        reference = orvane.load(*write_network(reference_dir, satellite_rows=creators + kept))
        assert reduced.hop_count == len(kept) == reference.hop_count - 0
        candidates = sorted(nodes) + ["unknown"]
        starts = [a for a in candidates for _ in candidates]
        goals = [b for _ in candidates for b in candidates]
        got = reduced.routes(starts, goals, jobs=2)
        want = reference.routes(starts, goals, jobs=1)
        assert got.status.tobytes() == want.status.tobytes(), seed
        assert got.cost.tobytes() == want.cost.tobytes(), seed
        assert got.route_lists() == want.route_lists(), seed
        # The whole network is untouched by what was taken out of it.
        assert net.routes(starts, goals).to_jsonl() == orvane.load(*write_network(
            directory, *files_rows)).routes(starts, goals).to_jsonl()
        exercised.update(orvane.Status(int(s)) for s in got.status)
    assert {orvane.Status.OK, orvane.Status.NO_ROUTE} <= exercised


def test_without_refuses_names_and_pairs_it_cannot_take_out(tmp_path):
    net = orvane.load(*write_network(tmp_path, satellite_rows=[("Ax", "Bx", 1), ("Ax", "Bx", 1)]))
    assert net.without(hops=[("Ax", "Bx")]).hop_count == 0  # a pair recorded twice goes whole
    with pytest.raises(orvane.UnknownNode, match='no node is named "Cx"'):
        net.without(nodes=["Cx"])
    with pytest.raises(ValueError, match='no hop leads from "Bx" to "Ax" in this network'):
        net.without(hops=[("Bx", "Ax")])
    with pytest.raises(TypeError):
        net.without(nodes="Ax")  # a str is no list of names
    with pytest.raises(TypeError):
        net.without(hops=["AB"])  # nor a pair of one-letter names
    image = tmp_path / "net.orvane"
    net.save(str(image))
    with pytest.raises(TypeError, match="parts taken out cannot be pickled"):
        import pickle
        pickle.dumps(orvane.open(str(image)).without(nodes=["Ax"]))


def test_the_version_is_the_programs_version():
    shown = subprocess.run([program("ORVANE_QUERY_BINARY"), "--version"], check=True,
                           capture_output=True, text=True).stdout
    assert shown == f"orvane-query {orvane.__version__}\n"
    assert len(orvane.__version__.split(".")) == 3


def special_cost_network(directory):
    """Routes of a plain, an infinite and a NaN cost, and a name with a line feed in it."""
    rows = [("Ax", "Bx", 1), ("Bx", "Cx", "inf"), ("Cx", "Dx", "nan"), ("E\nx", "Ax", 1)]
    return orvane.load(*write_network(directory, satellite_rows=rows * 2))  # the 2nd records


def test_reprs_are_one_line_saying_what_each_object_holds(tmp_path):
    net = special_cost_network(tmp_path)
    gateways, satellites, users = (str(tmp_path / f"{name}.csv")
                                   for name in ("gateways", "satellites", "users"))
    image = tmp_path / "net.orvane"
    net.save(image)
    opened = orvane.open(image)
    cases = [
        (net, f'<orvane.Network from link files "{gateways}", "{satellites}", "{users}": '
              f'5 nodes, 5 hops>'),
        (opened, f'<orvane.Network from image "{image}": 5 nodes, 5 hops>'),
        (opened.without(nodes=["Dx"], hops=[("Ax", "Bx")]),
         f'<orvane.Network from image "{image}": 5 nodes, 3 hops, without 1 node and the hops of '
         f'1 source-destination pair>'),
        (net.route("E\nx", "Bx"), '<orvane.Route "E\\nx" -> "Bx", cost 3999.8, 2 hops>'),
        (net.route("Ax", "Cx"), '<orvane.Route "Ax" -> "Cx", cost inf, 2 hops>'),
        (net.route("Ax", "Ax"), '<orvane.Route "Ax" -> "Ax", cost 0.0, 0 hops>'),
        (net.routes(["Ax", "Ax", "Dx", "Zx", "Ax"], ["Bx", "Dx", "Ax", "Ax", "Qx"]),
         "<orvane.RouteBatch of 5 pairs: 2 ok, 1 no_route, 1 unknown_start, 1 unknown_goal>"),
        (net.routes([], []), "<orvane.RouteBatch of 0 pairs: 0 ok>"),
        (net.nearest(["Ax", "Dx"], ["Cx", "Bx"]),
         "<orvane.RouteBatch of 2 starts to the nearest of 2 goals: 1 ok, 1 no_route>"),
        (net.costs(["Ax", "Dx"], ["Bx"]),
         "<orvane.RouteMatrix of 2 starts by 1 goal: 1 ok, 1 no_route>"),
    ]
    for value, want in cases:
        assert repr(value) == want


def expect_same_batch(got, want):
    assert (got.starts, got.goals) == (want.starts, want.goals)
    for name in ("status", "cost", "hops"):
        a, b = getattr(got, name), getattr(want, name)
        assert (a.dtype, a.tobytes()) == (b.dtype, b.tobytes()), name
    if want.goal is None:
        assert got.goal is None
    else:
        assert got.goal.tobytes() == want.goal.tobytes()
    assert got.route_lists() == want.route_lists()
    assert got.to_jsonl() == want.to_jsonl()
    assert repr(got) == repr(want)
    for i, (a, b) in enumerate(zip(got, want)):
        assert type(a) is type(b)
        if isinstance(b, orvane.Route):
            assert (a.nodes, a.hops) == (b.nodes, b.hops)
            assert numpy.float64(a.cost).tobytes() == numpy.float64(b.cost).tobytes()
            assert got.route(i) == want.route(i)
        else:
            assert str(a) == str(b)
            with pytest.raises(type(b)) as raised:
                got.route(i)
            assert str(raised.value) == str(b)


@pytest.mark.parametrize("protocol", [2, pickle.HIGHEST_PROTOCOL])
def test_routes_and_batches_pickle_to_equal_answers(tmp_path, protocol):
    net = special_cost_network(tmp_path)
    for goal in ("Bx", "Cx", "Dx"):
        route = net.route("Ax", goal)
        again = pickle.loads(pickle.dumps(route, protocol))
        assert (again.nodes, again.hops) == (route.nodes, route.hops)
        assert numpy.float64(again.cost).tobytes() == numpy.float64(route.cost).tobytes()
    names = ["Ax", "Bx", "Cx", "Dx", "E\nx", "nobody"]
    starts = [a for a in names for _ in names]
    goals = [b for _ in names for b in names]
    batches = [net.routes(starts, goals), net.nearest(names, ["Dx", "Cx", "nowhere"]),
               net.routes([], [])]
    # Random networks reach every status that a batch holds but out of memory.
    for seed in range(10):
        directory = tmp_path / str(seed)
        directory.mkdir()
        random_names, files = random_network(directory, seed)
        other = orvane.load(*files)
        candidates = random_names + ["unknown"]
        batches.append(other.routes([a for a in candidates for _ in candidates],
                                    [b for _ in candidates for b in candidates]))
        batches.append(other.nearest(candidates, random_names[:2] + ["nowhere"]))
    for batch in batches:
        again = pickle.loads(pickle.dumps(batch, protocol))
        expect_same_batch(again, batch)
        # Unpickled, it holds no network, and pickles again the same.
        expect_same_batch(pickle.loads(pickle.dumps(again, protocol)), batch)


def test_a_doctored_batch_pickle_is_refused(example):
    batch = example.routes(["U0000099x", "nobody"], ["GW-Tokyo-A", "GW-Tokyo-A"])
    state = list(batch.__getstate__())
    bad_states = [
        state[:-1],  # a part missing
        [state[0][:1]] + state[1:],  # a start fewer than the goals
        state[:2] + [numpy.array([0, 9], dtype=numpy.int8)] + state[3:],  # no such status
        state[:2] + [numpy.array([0, 0], dtype=numpy.int8)] + state[3:],  # ok, with no route
    ]
    for bad in bad_states:
        fresh = orvane.RouteBatch.__new__(orvane.RouteBatch)
        with pytest.raises(ValueError, match="not a pickled orvane.RouteBatch"):
            fresh.__setstate__(tuple(bad))


def test_frames_hold_status_as_a_categorical_of_every_status(tmp_path):
    pandas = pytest.importorskip("pandas")
    net = special_cost_network(tmp_path)
    names = ["Ax", "Bx", "Dx", "nobody"]
    every_status = [status.name.lower() for status in orvane.Status]
    matrix = net.costs(names, names + ["nowhere"])
    pairs = net.routes([a for a in names for _ in range(5)], (names + ["nowhere"]) * 4)
    # A matrix's frame is its cells' pairs as a batch, row by row.
    pandas.testing.assert_frame_equal(matrix.to_pandas(), pairs.to_pandas())
    for batch in (pairs, net.nearest(names, ["Dx"]), net.routes([], []), matrix):
        frame = batch.to_pandas()
        assert isinstance(frame["status"].dtype, pandas.CategoricalDtype)
        # Every status, in the table's order, whichever the batch holds.
        assert list(frame["status"].cat.categories) == every_status
        assert not frame["status"].cat.ordered
        assert list(frame["status"].cat.codes) == list(numpy.ravel(batch.status))
