// The fast search against the array heap: every answer of a Searcher equals the answer of a
// Searcher that runs the array heap alone, on networks made dense with ties, for route(),
// routes_from(), route_pairs() and route_matrix(), whichever way the fast search ran (plain,
// exhausting a region, or bounded inside one) or declined.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/batch.h"
#include "orvane/network.h"
#include "orvane/search.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Link files in a folder of their own, removed with it; every row goes in the satellite file.
class TempFiles {
 public:
  TempFiles() {
    char pattern[] = "/tmp/orvane-indexed-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
  }
  ~TempFiles() { fs::remove_all(dir_); }
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;

  Network load(const std::string& rows) {
    const std::string header = "Source,Dest,Range\n";
    std::ofstream(dir_ / "g.csv") << header;
    std::ofstream(dir_ / "s.csv") << header << rows;
    std::ofstream(dir_ / "u.csv") << header;
    auto network = load_network(
        {(dir_ / "g.csv").string(), (dir_ / "s.csv").string(), (dir_ / "u.csv").string()});
    EXPECT_TRUE(network.has_value());
    return *network;
  }

 private:
  fs::path dir_;
};

bool same(const Expected<Route, RouteFailure>& a, const Expected<Route, RouteFailure>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  return a->nodes == b->nodes && std::memcmp(&a->cost, &b->cost, sizeof(double)) == 0;
}

std::string describe_answer(const Expected<Route, RouteFailure>& answer) {
  if (!answer) return "failure " + std::to_string(static_cast<int>(answer.error().kind()));
  std::string text = "cost " + std::to_string(answer->cost) + " via";
  for (const NodeId node : answer->nodes)
    text += " " + std::to_string(node);
  return text;
}

// How a random network's Ranges are drawn: small integers, so that sums of equal costs tie,
// and now and then the values that bend the rules; or (Steps) quarter steps from 8, so that no
// hop is free and nodes of unequal costs offer one node equal costs, which the searches over
// cost buckets take in any order.
enum class Ranges { Ties, TiesAndOddValues, Negative, Steps };

// Rows over `nodes` nodes; names end in a digit of one class, or of all four, so costs tie
// across nodes as well as along routes.
std::string random_rows(std::mt19937& random, int nodes, int rows, Ranges ranges, bool one_class) {
  static const char* const kOdd[] = {"-0", "inf", "nan", "0", "0.5", "1e-300", "1e300"};
  std::string text;
  const auto name = [&](int i) {
    const char last = one_class ? '0' : "0123x"[i % 5];
    return "N" + std::to_string(i) + "-" + last;
  };
  // Each node is first named as a destination, which records nothing, so the rows after it
  // record their hops; a node no row leaves has no hops, as gateways have none.
  for (int i = 0; i < nodes; ++i)
    text += "Hub," + name(i) + ",1\n";
  for (int row = 0; row < rows; ++row) {
    const int from = static_cast<int>(random() % static_cast<unsigned>(nodes));
    const int to = static_cast<int>(random() % static_cast<unsigned>(nodes));
    std::string range = std::to_string(random() % 4);
    if (ranges == Ranges::Steps) {
      // Few bits each, so that their products with a class's weight and short sums of them are
      // exact, and offers of unequal nodes tie bit for bit.
      static const char* const kSteps[] = {"4", "4.5", "5", "6", "7"};
      range = kSteps[random() % std::size(kSteps)];
    }
    const unsigned draw = random() % 16;
    if ((ranges == Ranges::TiesAndOddValues || ranges == Ranges::Negative) && draw == 0)
      range = kOdd[random() % std::size(kOdd)];
    if (ranges == Ranges::Negative && draw == 1) range = "-" + std::to_string(1 + random() % 3);
    text += name(from) + "," + name(to) + "," + range + "\n";
    if (draw == 2) text += name(from) + "," + name(to) + "," + range + "\n";  // a repeat
  }
  return text;
}

struct Tally {
  SearchStats fast;
  std::size_t compared = 0;
  std::size_t nearest_found = 0;
  std::uint64_t nearest_fast = 0;  // nearest answered by the fast search
};

bool same_nearest(const Expected<NearestRoute, RouteFailure>& a,
                  const Expected<NearestRoute, RouteFailure>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  return a->goal == b->goal && same(a->route, b->route);
}

// The nearest goal is the first the search takes: its route is the lone route to it, from the
// first index naming it; without negative ranges none is cheaper; dropping a goal it did not
// choose leaves the answer as it was (the search is the same until it stops). Without a goal,
// no goal was reachable, or the search failed before taking one, as it does toward none.
void expect_nearest_is_first_taken(Searcher& reference, std::string_view start,
                                   const std::vector<std::string_view>& goals,
                                   const Expected<NearestRoute, RouteFailure>& nearest,
                                   std::span<const Expected<Route, RouteFailure>> lone,
                                   bool negative, const std::string& what) {
  if (!nearest) {
    if (nearest.error().kind() == RouteFailure::Kind::NoRoute) {
      for (const auto& answer : lone) {
        EXPECT_FALSE(answer.has_value()) << what << ": " << start << " has a route, not nearest";
      }
    } else {
      EXPECT_TRUE(same(unexpected(nearest.error()), reference.route(start, "Nowhere")))
          << what << ": the nearest from " << start << " failed otherwise";
    }
    return;
  }
  const std::size_t chosen = nearest->goal;
  ASSERT_LT(chosen, goals.size());
  EXPECT_TRUE(same(nearest->route, lone[chosen])) << what << ": nearest from " << start;
  for (std::size_t j = 0; j < goals.size(); ++j) {
    if (goals[j] == goals[chosen]) {
      EXPECT_GE(j, chosen) << what << ": not the first index naming the goal";
      continue;
    }
    if (!negative && lone[j]) {
      EXPECT_LE(nearest->route.cost, lone[j]->cost) << what << ": a cheaper goal than nearest";
    }
    std::vector<std::string_view> fewer = goals;
    fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(j));
    const auto again = reference.nearest(start, fewer);
    EXPECT_TRUE(again && fewer[again->goal] == goals[chosen] && same(again->route, nearest->route))
        << what << ": dropping goal " << j << " changed the nearest from " << start;
  }
}

// Every start to every goal, alone, from one start to all goals, as one batch and as a matrix:
// the fast searcher (asked again and again, so that it closes regions and bounds searches in
// them) against the array heap.
void expect_same_as_array_heap(const Network& network, Tally& tally, const std::string& what) {
  Searcher fast(network);
  Searcher reference(network, SearchOptions{.array_heap_only = true});
  std::vector<std::string> names;
  for (NodeId id = 0; id < network.node_count(); ++id)
    names.emplace_back(network.name(id));
  names.emplace_back("Nowhere");
  std::vector<std::string_view> goals(names.begin(), names.end());
  std::vector<RoutePair> pairs;
  std::vector<Expected<Route, RouteFailure>> wanted;
  for (const std::string& start : names) {
    const auto from_start = fast.routes_from(start, goals);
    ASSERT_EQ(from_start.size(), goals.size());
    for (std::size_t g = 0; g < goals.size(); ++g) {
      const auto want = reference.route(start, goals[g]);
      const auto lone = fast.route(start, goals[g]);
      EXPECT_TRUE(same(lone, want))
          << what << ": " << start << " to " << goals[g] << ": " << describe_answer(lone)
          << " against " << describe_answer(want);
      EXPECT_TRUE(same(from_start[g], want))
          << what << ": " << start << " to all, at " << goals[g] << ": "
          << describe_answer(from_start[g]) << " against " << describe_answer(want);
      pairs.push_back({start, goals[g]});
      wanted.push_back(want);
      ++tally.compared;
    }
  }
  // Goal by goal, every start toward it: a goal asked alone again and again has the searcher
  // aim at it.
  for (std::size_t g = 0; g < goals.size(); ++g) {
    for (std::size_t s = 0; s < names.size(); ++s) {
      const auto aimed = fast.route(names[s], goals[g]);
      const auto& want = wanted[s * goals.size() + g];
      EXPECT_TRUE(same(aimed, want))
          << what << ": " << names[s] << " toward " << goals[g] << ": " << describe_answer(aimed)
          << " against " << describe_answer(want);
    }
  }
  const auto batch = route_pairs(network, pairs, 3);
  ASSERT_EQ(batch.size(), wanted.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    EXPECT_TRUE(same(batch[i], wanted[i])) << what << ": pair " << i << " of the batch";
  }
  // The matrix of every start, the first twice, to every goal.
  std::vector<std::string_view> starts(names.begin(), names.end());
  starts.push_back(names.front());
  const RouteMatrix matrix = route_matrix(network, starts, goals, 3);
  ASSERT_EQ(matrix.rows, starts.size());
  ASSERT_EQ(matrix.columns, goals.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    for (std::size_t j = 0; j < goals.size(); ++j) {
      EXPECT_TRUE(same(matrix.at(i, j), wanted[(i % names.size()) * goals.size() + j]))
          << what << ": the matrix at " << i << ", " << j;
    }
  }
  // The nearest of every goal from every start, alone and as a batch on three threads.
  std::vector<std::string_view> starts_once(names.begin(), names.end());
  const auto nearest_batch = route_nearest(network, starts_once, goals, 3);
  for (std::size_t s = 0; s < names.size(); ++s) {
    const auto nearest = reference.nearest(names[s], goals);
    EXPECT_TRUE(same_nearest(nearest_batch[s], nearest)) << what << ": nearest from " << names[s];
    const std::uint64_t fast_before = fast.stats().fast;
    EXPECT_TRUE(same_nearest(fast.nearest(names[s], goals), nearest))
        << what << ": nearest from " << names[s] << " by the fast search";
    tally.nearest_fast += fast.stats().fast - fast_before;
    expect_nearest_is_first_taken(reference, names[s], goals, nearest,
                                  std::span(wanted).subspan(s * goals.size(), goals.size()),
                                  network.has_negative_costs(), what);
    tally.nearest_found += nearest.has_value() ? 1u : 0u;
  }
  const SearchStats stats = fast.stats();
  tally.fast.fast += stats.fast;
  tally.fast.redone += stats.redone;
  tally.fast.array_heap += stats.array_heap;
  tally.fast.bounded += stats.bounded;
  tally.fast.bucketed += stats.bucketed;
  tally.fast.aimed += stats.aimed;
}

TEST(IndexedSearch, RandomNetworksDenseWithTiesAnswerAsTheArrayHeap) {
  TempFiles files;
  std::mt19937 random(2026);
  Tally tally;
  for (int network = 0; network < 240; ++network) {
    const auto ranges = static_cast<Ranges>(network % 4);
    const int nodes = 3 + static_cast<int>(random() % 18);
    const int rows = nodes * (1 + static_cast<int>(random() % 4));
    const std::string text = random_rows(random, nodes, rows, ranges, network % 2 == 0);
    expect_same_as_array_heap(files.load(text), tally, "network " + std::to_string(network));
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "the first network that differs:\n" << text;
      return;
    }
  }
  // Each way of answering was taken, so each was compared.
  EXPECT_GT(tally.fast.fast, 1000u);
  EXPECT_GT(tally.fast.bounded, 100u);
  EXPECT_GT(tally.fast.bucketed, 1000u);
  EXPECT_GT(tally.fast.aimed, 1000u);
  EXPECT_GT(tally.nearest_found, 1000u);
  EXPECT_GT(tally.nearest_fast, 500u);
  EXPECT_GT(tally.fast.redone, 10u);
  EXPECT_GT(tally.fast.array_heap, 1000u);
}

// Two routes of equal cost meet at C: which of A and B is its parent is the array heap's
// order, so the fast search declines where C is on the route asked for, and answers where it
// is not.
TEST(IndexedSearch, ARouteThroughATieIsTheArrayHeapsAndOneBesideItIsTheFastSearchs) {
  TempFiles files;
  const Network network = files.load(
      "S0,S0,1\nA0,A0,1\nB0,B0,1\nC0,C0,1\nG0,G0,1\nH0,H0,1\n"
      "S0,A0,1\nS0,B0,1\nA0,C0,1\nB0,C0,1\nC0,G0,1\nS0,H0,5\n");
  for (const char* goal : {"G0", "H0"}) {
    Searcher fast(network);
    Searcher reference(network, SearchOptions{.array_heap_only = true});
    // A network loaded from link files has the array heap search first, until a searcher
    // asked again has read that no Range is negative.
    EXPECT_TRUE(same(fast.route("S0", "S0"), reference.route("S0", "S0")));
    const auto answer = fast.route("S0", goal);
    EXPECT_TRUE(same(answer, reference.route("S0", goal))) << goal;
    const SearchStats stats = fast.stats();
    EXPECT_EQ(stats.redone, goal == std::string_view("G0") ? 1u : 0u) << goal;
  }
}

// A and B leave one cost bucket in either order, and offer X the same cost from unequal costs:
// B, the cheaper, is X's parent, as the array heap takes it first. The costs are exact sums
// (Ranges of few bits times one class's weight), so the offers tie bit for bit. A is queued
// last, so it leaves its bucket first. The first rows name the nodes, which records no hop.
TEST(IndexedSearch, OfTwoNodesOfOneBucketTheCheaperIsTheParent) {
  TempFiles files;
  const Network network = files.load(
      "Hub,S0,1\nHub,A0,1\nHub,B0,1\nHub,X0,1\nHub,G0,1\n"
      "S0,B0,2.5\nS0,A0,3\nA0,X0,4\nB0,X0,4.5\nX0,G0,4\n");
  Searcher fast(network);
  Searcher reference(network, SearchOptions{.array_heap_only = true});
  // The first search reads the signs of the Ranges, the second has the searcher grow a region.
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(same(fast.route("S0", "S0"), reference.route("S0", "S0")));
  const auto answer = fast.route("S0", "G0");
  const auto want = reference.route("S0", "G0");
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(network.name(want->nodes[1]), "B0");
  EXPECT_TRUE(same(answer, want)) << describe_answer(answer) << " against "
                                  << describe_answer(want);
  EXPECT_GT(fast.stats().bucketed, 0u);
}

// The nearest goal is the one the array heap takes first. G is settled first (no node left can
// offer it less) but H, not yet reached, will cost less; A and B tie, and the array heap takes
// A, recorded first, though B is listed first.
TEST(IndexedSearch, TheNearestGoalIsTheOneTheArrayHeapTakesFirst) {
  TempFiles files;
  const Network network = files.load(
      "Hub,S0,1\nHub,X0,1\nHub,H0,1\nHub,G0,1\nHub,A0,1\nHub,B0,1\nHub,Z0,1\n"
      "S0,X0,1\nX0,H0,1\nS0,G0,5\nS0,A0,3\nS0,B0,3\nA0,Z0,9\nB0,Z0,9\n");
  struct Case {
    std::vector<std::string_view> goals;
    std::size_t want;
  };
  for (const Case& c : {Case{{"G0", "H0"}, 1}, Case{{"B0", "A0"}, 1}}) {
    Searcher fast(network);
    Searcher reference(network, SearchOptions{.array_heap_only = true});
    for (int i = 0; i < 2; ++i)
      EXPECT_TRUE(same(fast.route("S0", "S0"), reference.route("S0", "S0")));
    const auto want = reference.nearest("S0", c.goals);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(want->goal, c.want) << c.goals[0];
    EXPECT_TRUE(same_nearest(fast.nearest("S0", c.goals), want)) << c.goals[0];
  }
}

// A hop that costs nothing lets a node of the goal's cost offer the route's nodes their costs
// after the fast search took the goal: such a route is the array heap's.
TEST(IndexedSearch, ARouteWithAHopThatCostsNothingIsTheArrayHeaps) {
  TempFiles files;
  const Network network = files.load(
      "S0,S0,1\nP0,P0,1\nU0,U0,1\nA0,A0,1\nG0,G0,1\n"
      "S0,P0,1\nS0,U0,1\nP0,A0,0\nU0,A0,0\nA0,G0,0\n");
  Searcher fast(network);
  Searcher reference(network, SearchOptions{.array_heap_only = true});
  EXPECT_TRUE(same(fast.route("S0", "S0"), reference.route("S0", "S0")));
  EXPECT_TRUE(same(fast.route("S0", "G0"), reference.route("S0", "G0")));
  EXPECT_EQ(fast.stats().redone, 1u);
}

}  // namespace
}  // namespace orvane
