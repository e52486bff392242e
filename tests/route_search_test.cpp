#include "search/route_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "network/cost_model.h"
#include "test_support.h"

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

  Expected<ShortestPath, SearchFailure> search(const char* start, const char* goal) const {
    return find_shortest_path(registry, *registry.find(start), goal);
  }

  std::vector<std::string> route(const char* start, const char* goal) const {
    auto path = search(start, goal);
    std::vector<std::string> names;
    if (!path) return names;
    for (NodeId id : path->route)
      names.emplace_back(registry.name(id));
    return names;
  }
};

using Route = std::vector<std::string>;

TEST(FindShortestPath, TieRulesDecideTheRoute) {
  const struct {
    const char* what;
    Graph graph;
    Route route;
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
    EXPECT_EQ(path->total_cost, c.total) << c.what;
  }
}

TEST(FindShortestPath, OnlyNaNRoutesAreStillRoutes) {
  const Graph graph({"S", "A", "G"}, {{"S", "A", kNaN}, {"A", "G", 1}});
  auto path = graph.search("S", "G");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(graph.route("S", "G"), (Route{"S", "A", "G"}));
  EXPECT_TRUE(std::isnan(path->total_cost));
}

TEST(FindShortestPath, StartEqualToGoalIsARouteOfOneNode) {
  const Graph graph({"S", "A"}, {{"S", "A", -1}, {"S", "S", -5}});
  auto path = graph.search("S", "S");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(graph.route("S", "S"), (Route{"S"}));
  EXPECT_EQ(path->total_cost, 0.0);
  EXPECT_FALSE(std::signbit(path->total_cost));
}

TEST(FindShortestPath, NoRouteWhenTheGoalIsMissingOrUnreachable) {
  const Graph graph({"S", "A", "G", "g"}, {{"S", "A", 1}, {"G", "S", 1}});
  EXPECT_EQ(graph.search("S", "G").error(), SearchFailure::no_route());
  EXPECT_EQ(graph.search("S", "Nowhere").error(), SearchFailure::no_route());
  EXPECT_EQ(graph.search("S", "a").error(), SearchFailure::no_route());  // names compare exactly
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
    EXPECT_EQ(path.error(), SearchFailure::falling_cycle(*c.graph.registry.find(c.node))) << c.what;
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
  const auto path = find_shortest_path(graph.registry, *graph.registry.find("S"), "G",
                                       SearchLimits{one_pass, one_pass});
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().kind(), SearchFailure::Kind::FallingCycle);
}

TEST(FindShortestPath, WithoutNegativeRangesOnePassOverTheNetworkIsEnough) {
  // Every node expanded once and every hop looked at once, no chain walked: the limits of a
  // single pass never stop such a search, which is why a multiple of it is a safe limit.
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
    const auto bounded = find_shortest_path(graph.registry, *graph.registry.find("S"), goal,
                                            SearchLimits{one_pass, 0});
    ASSERT_EQ(full.has_value(), bounded.has_value()) << goal;
    if (full) {
      EXPECT_EQ(full->route, bounded->route) << goal;
    } else {
      EXPECT_EQ(full.error(), bounded.error()) << goal;
    }
  }
  EXPECT_EQ(search_limits(10, 20), (SearchLimits{kSearchStepMultiple * 31, kChainStepMultiple * 31}));
}

// A chain V0..V(levels) where each level has a direct hop of cost 0 and a detour through W(i)
// of cost +c(i) then -(c(i) + 2^(levels-1-i)), with c(i) falling along the chain: every detour
// is cheaper, but the deeper ones are taken first, so each level doubles the expansions of
// the levels after it. No cycle at all.
void add_doubling_network(Graph& graph, int levels) {
  bool inserted = false;
  const auto id = [&](const std::string& name) { return graph.registry.intern(name, inserted); };
  id("V0");
  for (int i = 0; i < levels; ++i) {
    const std::string v = "V" + std::to_string(i), next = "V" + std::to_string(i + 1),
                      w = "W" + std::to_string(i);
    const double c = std::ldexp(static_cast<double>(levels - i), levels);
    EXPECT_TRUE(graph.registry.append_hop(id(v), id(next), 0.0));
    EXPECT_TRUE(graph.registry.append_hop(id(v), id(w), c));
    EXPECT_TRUE(graph.registry.append_hop(id(w), id(next), -(c + std::ldexp(1.0, levels - 1 - i))));
  }
  id("G");  // in the network, but out of reach: the search has to settle everything
}

TEST(FindShortestPath, NegativeRangesThatKeepLoweringCostsStopAtTheLimit) {
  for (const int levels : {12, 16, 24}) {
    Graph graph({}, {});
    add_doubling_network(graph, levels);
    const auto path = graph.search("V0", "G");
    ASSERT_FALSE(path.has_value()) << levels;
    ASSERT_EQ(path.error().kind(), SearchFailure::Kind::TooLong) << levels;
    const auto& too_long = std::get<SearchFailure::TooLong>(path.error().detail());
    const SearchLimits limits = search_limits(graph.registry.size(), graph.registry.hop_count());
    // Stopped just past a limit, however many expansions the rules would still ask for.
    EXPECT_TRUE(too_long.steps > limits.steps || too_long.chain_steps > limits.chain_steps);
    EXPECT_LE(too_long.steps, limits.steps + 1 + 2);
    EXPECT_LE(too_long.chain_steps, limits.chain_steps + 1);
    EXPECT_LE(too_long.expansions, too_long.steps);
  }
  // Few levels stay within the limits and end with the rules' own outcome.
  Graph small({}, {});
  add_doubling_network(small, 4);
  EXPECT_EQ(small.search("V0", "G").error(), SearchFailure::no_route());
}

}  // namespace
}  // namespace orvane
