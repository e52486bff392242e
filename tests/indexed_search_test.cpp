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
};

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
