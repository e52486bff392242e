#include "search/route_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "loading/network_loader.h"
#include "network/cost_model.h"
#include "support/reference_search.h"

namespace orvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<std::uint32_t> drain(RouteQueue& queue) {
  std::vector<std::uint32_t> order;
  while (!queue.empty())
    order.push_back(queue.pop().record);
  return order;
}

TEST(RouteQueue, EqualCostsLeaveInTheArrayHeapOrder) {
  const struct {
    std::uint32_t count;
    std::vector<std::uint32_t> order;
  } cases[] = {
      {1, {0}},
      {2, {0, 1}},
      {3, {0, 1, 2}},
      {4, {0, 2, 1, 3}},     // A, C, B, D
      {5, {0, 2, 4, 1, 3}},  // A, C, E, B, D
  };
  for (const auto& c : cases) {
    RouteQueue queue;
    for (std::uint32_t i = 0; i < c.count; ++i)
      queue.push({1.0, i});
    EXPECT_EQ(drain(queue), c.order) << c.count << " entries";
  }
}

TEST(RouteQueue, LowerCostFirstWithNaNLastAndZerosEqual) {
  RouteQueue queue;
  const double costs[] = {5.0, kNaN, -kInf, 2.0, kInf, -0.0, 0.0, -kNaN, 1.0};
  for (std::uint32_t i = 0; i < 9; ++i)
    queue.push({costs[i], i});
  std::vector<double> out;
  while (!queue.empty())
    out.push_back(queue.pop().cost);
  ASSERT_EQ(out.size(), 9u);
  for (std::size_t i = 1; i < out.size(); ++i) {
    EXPECT_FALSE(hop_cost_less(out[i], out[i - 1])) << i;
  }
  EXPECT_TRUE(std::isnan(out[7]) && std::isnan(out[8]));
}

TEST(RouteQueue, InterleavedAddsAndTakesAlwaysTakeTheLeast) {
  // Beside the queue, a plain list of what it holds: every take must be a least cost of that
  // list, whether it comes between adds or in the final drain.
  RouteQueue queue;
  std::vector<double> held;
  const auto take_and_check = [&](std::uint32_t at) {
    const double taken = queue.pop().cost;
    const auto least = std::min_element(held.begin(), held.end(), hop_cost_less);
    ASSERT_NE(least, held.end());
    EXPECT_FALSE(hop_cost_less(*least, taken)) << "take after add " << at;
    held.erase(std::find(held.begin(), held.end(), taken));
  };
  std::uint32_t state = 12345;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    state = state * 1103515245u + 12345u;
    const double cost = static_cast<double>(state % 97);
    queue.push({cost, i});
    held.push_back(cost);
    if (i % 3 == 2) take_and_check(i);
  }
  while (!queue.empty())
    take_and_check(2000);
  EXPECT_TRUE(held.empty());
}

struct Hop {
  const char* from;
  const char* to;
  double cost;
};

// A registry holding `nodes` (in this order) and the hops, recorded in list order.
struct Graph {
  NodeRegistry registry;

  Graph(std::initializer_list<const char*> nodes, std::initializer_list<Hop> hops) {
    bool inserted = false;
    for (const char* name : nodes)
      EXPECT_NE(registry.intern(name, inserted), NodeRegistry::kNoNode);
    for (const Hop& hop : hops) {
      const bool appended = registry.append_hop(registry.intern(hop.from, inserted),
                                                registry.intern(hop.to, inserted), hop.cost);
      EXPECT_TRUE(appended);
    }
  }

  Expected<Route, RouteFailure> search(const char* start, const char* goal) const {
    return find_shortest_path(registry, *registry.find(start), goal);
  }

  std::vector<std::string> route(const char* start, const char* goal) const {
    auto path = search(start, goal);
    std::vector<std::string> names;
    if (!path) return names;
    for (NodeId id : path->nodes)
      names.emplace_back(registry.name(id));
    return names;
  }
};

using Names = std::vector<std::string>;

TEST(FindShortestPath, TieRulesDecideTheRoute) {
  const struct {
    const char* what;
    Graph graph;
    Names route;
    double total;
  } cases[] = {
      {"cheapest by sum",
       Graph({"S", "A", "G"}, {{"S", "G", 10}, {"S", "A", 1}, {"A", "G", 1}}),
       {"S", "A", "G"},
       2},
      {"out-of-date entries",
       Graph({"S", "A", "B", "G"}, {{"S", "A", 5}, {"S", "B", 1}, {"B", "A", 1}, {"A", "G", 1}}),
       {"S", "B", "A", "G"},
       3},
      {"list order",
       Graph({"S", "A", "B", "G"}, {{"S", "A", 1}, {"S", "B", 1}, {"A", "G", 1}, {"B", "G", 1}}),
       {"S", "A", "G"},
       2},
      {"order of expansion",
       Graph({"S", "A", "B", "G"}, {{"S", "A", 2}, {"S", "B", 1}, {"A", "G", 1}, {"B", "G", 2}}),
       {"S", "B", "G"},
       3},
      {"queue discipline",
       Graph({"S", "A", "B", "C", "D", "G"}, {{"S", "A", 1},
                                              {"S", "B", 1},
                                              {"S", "C", 1},
                                              {"S", "D", 1},
                                              {"B", "G", 1},
                                              {"C", "G", 1}}),
       {"S", "C", "G"},
       2},
      {"NaN hop avoided",
       Graph({"S", "A", "B", "G"},
             {{"S", "A", kNaN}, {"S", "B", 5}, {"A", "G", 1}, {"B", "G", 100}}),
       {"S", "B", "G"},
       105},
      {"zero-cost cycle",
       Graph({"S", "A", "B", "G"}, {{"S", "A", 0}, {"A", "B", 0}, {"B", "A", 0}, {"B", "G", 1}}),
       {"S", "A", "B", "G"},
       1},
      {"repeated neighbour lowers",
       Graph({"S", "A", "G"}, {{"S", "A", 3}, {"S", "A", 2}, {"A", "G", 0}}),
       {"S", "A", "G"},
       2},
      {"repeated neighbour keeps",
       Graph({"S", "A", "G"}, {{"S", "A", 2}, {"S", "A", 3}, {"A", "G", 0}}),
       {"S", "A", "G"},
       2},
      {"hop back to start",
       Graph({"S", "A", "G"}, {{"S", "A", 1}, {"A", "S", 0}, {"A", "G", 1}}),
       {"S", "A", "G"},
       2},
      {"negative hop without a cycle",
       Graph({"S", "A", "B", "G"}, {{"S", "A", 1}, {"A", "B", -5}, {"S", "B", 3}, {"B", "G", 1}}),
       {"S", "A", "B", "G"},
       -3},
      // The goal is taken before A's negative hop is looked at: the rules, not the true minimum.
      {"negative hop seen after the goal",
       Graph({"S", "A", "B", "G"}, {{"S", "B", 1}, {"S", "A", 3}, {"A", "B", -5}, {"B", "G", 1}}),
       {"S", "B", "G"},
       2},
  };
  for (const auto& c : cases) {
    auto path = c.graph.search("S", "G");
    ASSERT_TRUE(path.has_value()) << c.what;
    EXPECT_EQ(c.graph.route("S", "G"), c.route) << c.what;
    EXPECT_EQ(path->cost, c.total) << c.what;
  }
}

TEST(FindShortestPath, OnlyNaNRoutesAreStillRoutes) {
  const Graph graph({"S", "A", "G"}, {{"S", "A", kNaN}, {"A", "G", 1}});
  auto path = graph.search("S", "G");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(graph.route("S", "G"), (Names{"S", "A", "G"}));
  EXPECT_TRUE(std::isnan(path->cost));
}

TEST(FindShortestPath, StartEqualToGoalIsARouteOfOneNode) {
  const Graph graph({"S", "A"}, {{"S", "A", -1}, {"S", "S", -5}});
  auto path = graph.search("S", "S");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(graph.route("S", "S"), (Names{"S"}));
  EXPECT_EQ(path->cost, 0.0);
  EXPECT_FALSE(std::signbit(path->cost));
}

TEST(FindShortestPath, NoRouteWhenTheGoalIsMissingOrUnreachable) {
  const Graph graph({"S", "A", "G", "g"}, {{"S", "A", 1}, {"G", "S", 1}});
  EXPECT_EQ(graph.search("S", "G").error(), RouteFailure::no_route());
  EXPECT_EQ(graph.search("S", "Nowhere").error(), RouteFailure::no_route());
  EXPECT_EQ(graph.search("S", "a").error(), RouteFailure::no_route());  // names compare exactly
}

TEST(FindShortestPath, FallingCyclesStopAtTheFirstHopThatClosesThem) {
  // Each cycle lowers a node on the chain that reaches the hop closing it; the search names
  // that node at once instead of going round again.
  const struct {
    const char* what;
    Graph graph;
    const char* node;
  } cases[] = {
      {"two nodes", Graph({"S", "A", "B", "G"}, {{"S", "A", 1}, {"A", "B", -2}, {"B", "A", 1}}),
       "A"},
      {"self-loop", Graph({"S", "A", "G"}, {{"S", "A", 1}, {"A", "A", -1}, {"A", "G", 1}}), "A"},
      {"back to the start",
       Graph({"S", "A", "G"}, {{"S", "A", 1}, {"A", "S", -2}, {"A", "G", 100}}), "S"},
      {"long cycle",
       Graph({"S", "A", "B", "C", "D", "E", "G"}, {{"S", "A", 0},
                                                   {"A", "B", 1},
                                                   {"B", "C", 1},
                                                   {"C", "D", 1},
                                                   {"D", "E", 1},
                                                   {"E", "B", -5},
                                                   {"E", "G", 100}}),
       "B"},
      // The goal would be taken while A and B are each other's parents: the hop that makes
      // them so is refused, so rebuilding a route never loops.
      {"before the goal",
       Graph({"S", "A", "B", "G"}, {{"S", "A", 0}, {"A", "B", 0}, {"B", "A", -1}, {"B", "G", -1}}),
       "A"},
  };
  for (const auto& c : cases) {
    const auto path = c.graph.search("S", "G");
    ASSERT_FALSE(path.has_value()) << c.what;
    EXPECT_EQ(path.error(), RouteFailure::falling_cycle(*c.graph.registry.find(c.node))) << c.what;
  }
}

TEST(FindShortestPath, FallingCycleWithWideFanOutStopsBeforeQueueingItsFanOut) {
  // Going round A-B again and again would queue all of A's other hops on every lap.
  Graph graph({"S", "A", "B", "G"}, {{"S", "A", 0}, {"A", "B", -1}, {"B", "A", 0}});
  bool inserted = false;
  for (int i = 0; i < 2000; ++i) {
    const std::string sink = "sink" + std::to_string(i);
    ASSERT_TRUE(graph.registry.append_hop(*graph.registry.find("A"),
                                          graph.registry.intern(sink, inserted), 1.0));
  }
  // Found on the first lap: the work stays within one pass over the network.
  const std::uint64_t one_pass = graph.registry.size() + graph.registry.hop_count() + 1;
  const auto path =
      find_shortest_path(graph.registry, *graph.registry.find("S"), "G", SearchLimits{one_pass});
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().kind(), RouteFailure::Kind::FallingCycle);
}

TEST(FindShortestPath, WithoutNegativeRangesOnePassOverTheNetworkIsEnough) {
  // Every node expanded once and every hop looked at once: the limit of a single pass never
  // stops such a search, which is why a multiple of it is a safe limit.
  const Graph graph({"S", "A", "B", "C", "G"}, {{"S", "A", 1},
                                                {"S", "B", 1},
                                                {"A", "B", 0},
                                                {"B", "A", 0},
                                                {"A", "C", 2},
                                                {"B", "C", 1},
                                                {"C", "S", 0},
                                                {"C", "G", kNaN},
                                                {"A", "G", 7}});
  const std::uint64_t one_pass = graph.registry.size() + graph.registry.hop_count() + 1;
  for (const char* goal : {"G", "C", "Nowhere"}) {
    const auto full = graph.search("S", goal);
    const auto bounded =
        find_shortest_path(graph.registry, *graph.registry.find("S"), goal, SearchLimits{one_pass});
    ASSERT_EQ(full.has_value(), bounded.has_value()) << goal;
    if (full) {
      EXPECT_EQ(full->nodes, bounded->nodes) << goal;
    } else {
      EXPECT_EQ(full.error(), bounded.error()) << goal;
    }
  }
  EXPECT_EQ(search_limits(10, 20), SearchLimits{kSearchStepMultiple * 31 + kSearchStepFloor});
}

TEST(FindShortestPath, TheStepLimitHoldsWithinOneNodesHops) {
  // A node of many hops is stopped at the hop that passes the limit, not after all of them, so
  // the queue never holds more entries than the limit allows.
  Graph graph({"S", "G"}, {});
  bool inserted = false;
  for (int i = 0; i < 10000; ++i) {
    ASSERT_TRUE(graph.registry.append_hop(
        0, graph.registry.intern("sink" + std::to_string(i), inserted), 1.0));
  }
  const auto path = find_shortest_path(graph.registry, 0, "G", SearchLimits{100});
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error(), RouteFailure::too_long(101, 1));
}

// The search's rules step for step, the plain way: a falling cycle is found by walking the
// parent links from the node being expanded, whenever a hop lowers a node already expanded.
// `outcome` is nothing when the walk passes `most_steps`; `chain_steps` counts the links walked.
struct Walk {
  std::optional<Expected<Route, RouteFailure>> outcome;
  std::uint64_t chain_steps = 0;
};

Walk rules_by_walking(const NodeRegistry& registry, NodeId start, NodeId goal,
                      std::uint64_t most_steps) {
  constexpr NodeId kUnreached = NodeRegistry::kNoNode - 1;
  std::vector<double> best(registry.size());
  std::vector<NodeId> parent(registry.size(), kUnreached);
  std::vector<bool> expanded(registry.size(), false);
  RouteQueue queue;
  best[start] = 0.0;
  parent[start] = NodeRegistry::kNoNode;
  queue.push({0.0, start});
  Walk walk;
  std::uint64_t steps = 0;
  while (!queue.empty()) {
    const RouteQueue::Entry entry = queue.pop();
    if (entry.record == goal) {
      Route path{{}, best[goal]};
      for (NodeId at = goal; at != NodeRegistry::kNoNode; at = parent[at])
        path.nodes.insert(path.nodes.begin(), at);
      walk.outcome = path;
      return walk;
    }
    if (hop_cost_less(best[entry.record], entry.cost)) continue;
    expanded[entry.record] = true;
    std::optional<NodeId> cycle_node;
    registry.for_each_hop(entry.record, [&](const NodeRegistry::Hop& hop) {
      ++steps;
      const double cost = entry.cost + hop.cost;
      if (cycle_node || (parent[hop.dest] != kUnreached && !hop_cost_less(cost, best[hop.dest])))
        return;
      for (NodeId at = entry.record; expanded[hop.dest] && at != NodeRegistry::kNoNode;
           at = parent[at]) {
        if (at == hop.dest) {
          cycle_node = at;
          return;
        }
        ++walk.chain_steps;
      }
      parent[hop.dest] = entry.record;
      best[hop.dest] = cost;
      queue.push({cost, hop.dest});
    });
    if (cycle_node) {
      walk.outcome = unexpected(RouteFailure::falling_cycle(*cycle_node));
      return walk;
    }
    if (steps > most_steps) return walk;
  }
  walk.outcome = unexpected(RouteFailure::no_route());
  return walk;
}

// The search and the plain walk agree: the same route and total, or the same failure.
// Returns the walk.
Walk expect_rules_agree(const NodeRegistry& registry, NodeId start, NodeId goal,
                        const std::string& what) {
  Walk walk = rules_by_walking(registry, start, goal, std::uint64_t{1} << 22);
  EXPECT_TRUE(walk.outcome.has_value()) << what << ": the walk did not end";
  if (!walk.outcome) return walk;
  const auto& walked = *walk.outcome;
  const auto found = find_shortest_path(registry, start, registry.name(goal));
  EXPECT_EQ(found.has_value(), walked.has_value()) << what;
  if (found && walked) {
    EXPECT_EQ(found->nodes, walked->nodes) << what;
    EXPECT_EQ(found->cost, walked->cost) << what;
  } else if (!found && !walked) {
    EXPECT_EQ(found.error(), walked.error()) << what;
  }
  return walk;
}

// Benign networks with negative ranges: no falling cycle, and the rules end with a route.
// Each once ran out of the old walking allowance or the old step limit.
struct NegativeCase {
  std::string what;
  std::unique_ptr<Graph> graph =
      std::make_unique<Graph>(std::initializer_list<const char*>{}, std::initializer_list<Hop>{});
  NodeId start = 0;
  NodeId goal = 0;
  std::size_t route_length = 0;
};

NodeId node(Graph& graph, const std::string& name) {
  bool inserted = false;
  return graph.registry.intern(name, inserted);
}
void hop(Graph& graph, NodeId from, NodeId to, double cost) {
  EXPECT_TRUE(graph.registry.append_hop(from, to, cost));
}

// Links both ways between grid neighbours at 10..20, 80% of the rightward ones at -5 instead:
// every cycle has as many leftward moves as rightward ones, so none falls.
NegativeCase grid(int side) {
  NegativeCase c{"grid " + std::to_string(side)};
  std::mt19937 random(5);
  const auto at = [&](int row, int column) {
    return node(*c.graph, std::to_string(row) + "/" + std::to_string(column));
  };
  for (int row = 0; row < side; ++row) {
    for (int column = 0; column < side; ++column) {
      const auto cost = [&] { return 10.0 + static_cast<double>(random() % 11); };
      if (column + 1 < side) {
        hop(*c.graph, at(row, column), at(row, column + 1), random() % 5 < 4 ? -5.0 : cost());
        hop(*c.graph, at(row, column + 1), at(row, column), cost());
      }
      if (row + 1 < side) {
        hop(*c.graph, at(row, column), at(row + 1, column), cost());
        hop(*c.graph, at(row + 1, column), at(row, column), cost());
      }
    }
  }
  c.start = at(0, 0);
  c.goal = at(side - 1, side - 1);
  c.route_length = static_cast<std::size_t>(2 * side - 1);
  return c;
}

// A path reached cheaply, then again late through one hop of -1000, so every node of it is
// lowered once more, each deeper than the last.
NegativeCase late_path(int length) {
  NegativeCase c{"late path " + std::to_string(length)};
  c.start = node(*c.graph, "S");
  const NodeId late = node(*c.graph, "B");
  std::vector<NodeId> path;
  for (int i = 0; i <= length; ++i)
    path.push_back(node(*c.graph, "v" + std::to_string(i)));
  c.goal = node(*c.graph, "G");
  hop(*c.graph, c.start, path[0], 1);
  hop(*c.graph, c.start, late, 100);
  hop(*c.graph, late, path[0], -1000);
  for (std::size_t i = 0; i + 1 < path.size(); ++i)
    hop(*c.graph, path[i], path[i + 1], 0.001);
  hop(*c.graph, path.back(), c.goal, 1000);
  c.route_length = static_cast<std::size_t>(length) + 4;
  return c;
}

// Nodes T0.. reached at once from the start, then a path of `length` nodes (ids shuffled) whose
// last node lowers each T through a negative hop: no cycle anywhere, and each lowering asks
// about the whole path.
NegativeCase lowered_from_deep(int length, int lowered) {
  NegativeCase c{"lowered from deep " + std::to_string(length)};
  c.start = node(*c.graph, "S");
  std::vector<int> order;
  for (int i = 0; i < length; ++i)
    order.push_back(i);
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (int i : order)
    node(*c.graph, "P" + std::to_string(i));
  std::vector<NodeId> targets;
  for (int i = 0; i < lowered; ++i) {
    targets.push_back(node(*c.graph, "T" + std::to_string(i)));
    hop(*c.graph, c.start, targets.back(), 1);
  }
  NodeId last = c.start;
  for (int i = 0; i < length; ++i) {
    const NodeId next = *c.graph->registry.find("P" + std::to_string(i));
    hop(*c.graph, last, next, 2);
    last = next;
  }
  for (const NodeId target : targets)
    hop(*c.graph, last, target, -1e9);
  c.goal = node(*c.graph, "G");
  hop(*c.graph, targets.back(), c.goal, 1e6);
  c.route_length = static_cast<std::size_t>(length) + 3;
  return c;
}

// A chain V0..V(levels) where each level has a direct hop of cost 0 and a detour through W(i)
// of cost +c(i) then -(c(i) + 2^(levels-1-i)), with c(i) falling along the chain: every detour
// is cheaper, but the deeper ones are taken first, so each level doubles the expansions of
// the levels after it. No cycle at all.
void add_doubling_network(Graph& graph, int levels) {
  const auto id = [&](const std::string& name) { return node(graph, name); };
  id("V0");
  for (int i = 0; i < levels; ++i) {
    const std::string v = "V" + std::to_string(i), next = "V" + std::to_string(i + 1),
                      w = "W" + std::to_string(i);
    const double c = std::ldexp(static_cast<double>(levels - i), levels);
    hop(graph, id(v), id(next), 0.0);
    hop(graph, id(v), id(w), c);
    hop(graph, id(w), id(next), -(c + std::ldexp(1.0, levels - 1 - i)));
  }
}

// A few levels of doubling, then one more node: small, but its work is many times its size.
NegativeCase small_doubling(int levels) {
  NegativeCase c{"doubling " + std::to_string(levels)};
  add_doubling_network(*c.graph, levels);
  c.start = *c.graph->registry.find("V0");
  c.goal = node(*c.graph, "G");
  hop(*c.graph, *c.graph->registry.find("V" + std::to_string(levels)), c.goal, 1000);
  c.route_length = static_cast<std::size_t>(2 * levels + 2);
  return c;
}

TEST(FindShortestPath, NegativeRangesWithoutFallingCyclesGiveTheRulesRoute) {
  NegativeCase cases[] = {grid(80), late_path(300), lowered_from_deep(2000, 200),
                          small_doubling(6)};
  for (NegativeCase& c : cases) {
    const auto path =
        find_shortest_path(c.graph->registry, c.start, c.graph->registry.name(c.goal));
    ASSERT_TRUE(path.has_value()) << c.what;
    EXPECT_EQ(path->nodes.size(), c.route_length) << c.what;
    const Walk walk = expect_rules_agree(c.graph->registry, c.start, c.goal, c.what);
    // Once refused: the links walked passed 64 times the network's size, or the steps 8 times.
    const std::uint64_t size = c.graph->registry.size() + c.graph->registry.hop_count() + 1;
    const auto bounded = find_shortest_path(c.graph->registry, c.start,
                                            c.graph->registry.name(c.goal), SearchLimits{8 * size});
    EXPECT_TRUE(walk.chain_steps > 64 * size || !bounded.has_value()) << c.what;
  }
}

// A small random network: mostly positive costs, with `negative` some negative and a few zero,
// so that some cycles fall and some do not.
void add_random_network(Graph& graph, std::mt19937& random, bool negative) {
  const NodeId nodes = 3 + static_cast<NodeId>(random() % 12);
  for (NodeId i = 0; i < nodes; ++i)
    node(graph, "N" + std::to_string(i));
  const auto hops = random() % (3 * nodes);
  for (std::size_t i = 0; i < hops; ++i) {
    const int cost = static_cast<int>(random() % 12) - (negative ? 3 : 0);
    hop(graph, static_cast<NodeId>(random() % nodes), static_cast<NodeId>(random() % nodes),
        static_cast<double>(cost));
  }
}

TEST(FindShortestPath, RandomNetworksWithNegativeRangesFollowTheRules) {
  std::mt19937 random(11);
  for (int network = 0; network < 400; ++network) {
    Graph graph({}, {});
    add_random_network(graph, random, true);
    for (NodeId goal = 0; goal < graph.registry.size(); ++goal)
      expect_rules_agree(graph.registry, 0, goal, "network " + std::to_string(network));
  }
}

void expect_same_answer(const Expected<Route, RouteFailure>& got,
                        const Expected<Route, RouteFailure>& want, const std::string& what) {
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (want) {
    EXPECT_EQ(got->nodes, want->nodes) << what;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got->cost), std::bit_cast<std::uint64_t>(want->cost))
        << what;
  } else {
    EXPECT_EQ(got.error(), want.error()) << what;
  }
}

// One searcher asked again and again, and one search for many goals, answer exactly as a lone
// search with a scratch of its own: the records a search leaves behind never leak into the
// next, and each goal's answer is taken where its own search would have stopped.
TEST(RouteSearch, ReusedAndBatchedItAnswersAsALoneSearch) {
  std::mt19937 random(17);
  for (int network = 0; network < 300; ++network) {
    Graph graph({}, {});
    add_random_network(graph, random, network % 3 != 0);
    const NodeRegistry& registry = graph.registry;
    std::vector<std::string_view> goals;
    for (NodeId id = 0; id < registry.size(); ++id)
      goals.push_back(registry.name(id));
    goals.push_back("Nowhere");
    goals.push_back(registry.name(0));
    std::shuffle(goals.begin(), goals.end(), random);
    RouteSearch searcher(registry, [&] { return any_negative_cost(registry); });
    const std::vector<NodeId> goal_ids = node_ids(registry, goals);
    for (NodeId start = 0; start < registry.size(); ++start) {
      const auto batch = searcher.routes_from(start, goal_ids);
      ASSERT_EQ(batch.size(), goals.size());
      for (std::size_t i = 0; i < goals.size(); ++i) {
        const std::string what = "network " + std::to_string(network) + " from " +
                                 std::to_string(start) + " to " + std::string(goals[i]);
        const auto lone = find_shortest_path(registry, start, goals[i]);
        expect_same_answer(batch[i], lone, what + " (batch)");
        expect_same_answer(searcher.route(start, goal_ids[i]), lone, what + " (reused)");
      }
    }
  }
}

TEST(RouteSearch, EveryNodeOfTheBundledExampleInOneSearch) {
  NodeRegistry registry;
  const std::string examples = std::string(ORVANE_SOURCE_DIR) + "/examples/";
  for (const auto& [file, reverse] :
       {std::pair{"gateways.csv", true}, {"satellites.csv", false}, {"users.csv", false}}) {
    auto reader = LinkFileReader::open(examples + file);
    ASSERT_TRUE(reader.has_value()) << file;
    ASSERT_TRUE(parse_reader_file(*reader, reverse, registry).has_value()) << file;
  }
  std::vector<std::string_view> goals;
  for (NodeId id = 0; id < registry.size(); ++id)
    goals.push_back(registry.name(id));
  RouteSearch searcher(registry, [&] { return any_negative_cost(registry); });
  for (const char* start : {"U0000099x", "S550-53-P00-14"}) {
    const NodeId start_id = *registry.find(start);
    const auto batch = searcher.routes_from(start_id, node_ids(registry, goals));
    std::size_t routes = 0;
    for (std::size_t i = 0; i < goals.size(); ++i) {
      const auto lone = find_shortest_path(registry, start_id, goals[i]);
      expect_same_answer(batch[i], lone, std::string(start) + " to " + std::string(goals[i]));
      routes += lone.has_value();
    }
    EXPECT_GT(routes, 1u) << start;
  }
}

TEST(FindShortestPath, NegativeRangesThatKeepLoweringCostsStopAtTheLimit) {
  for (const int levels : {24, 30}) {
    Graph graph({}, {});
    add_doubling_network(graph, levels);
    node(graph, "G");  // in the network, but out of reach: the search has to settle everything
    const auto path = graph.search("V0", "G");
    ASSERT_FALSE(path.has_value()) << levels;
    ASSERT_EQ(path.error().kind(), RouteFailure::Kind::TooLong) << levels;
    const auto& too_long = std::get<RouteFailure::TooLong>(path.error().detail());
    // Stopped at the first step past the limit, however many the rules would still ask for.
    EXPECT_EQ(too_long.steps,
              search_limits(graph.registry.size(), graph.registry.hop_count()).steps + 1);
    EXPECT_LE(too_long.expansions, too_long.steps);
  }
}

}  // namespace
}  // namespace orvane
