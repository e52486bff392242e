// The fast search against the array heap: every answer of a Searcher equals the answer of a
// Searcher that runs the array heap alone, on networks made dense with ties, for route(),
// routes_from(), route_pairs() and route_matrix(), whichever way the fast search ran (plain,
// exhausting a region, or bounded inside one) or declined.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/batch.h"
#include "orvane/network.h"
#include "orvane/search.h"
#include "search_agreement.h"
#include "support/random_links.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::describe_answer;
using testing::Ranges;
using testing::same;
using testing::same_nearest;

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

TEST(IndexedSearch, RandomNetworksDenseWithTiesAnswerAsTheArrayHeap) {
  TempFiles files;
  std::mt19937 random(2026);
  testing::Tally tally;
  for (int network = 0; network < 240; ++network) {
    const auto ranges = static_cast<Ranges>(network % 4);
    const int nodes = 3 + static_cast<int>(random() % 18);
    const int rows = nodes * (1 + static_cast<int>(random() % 4));
    const std::string text =
        testing::random_links(random, nodes, rows, ranges, network % 2 == 0).text();
    const Network loaded = files.load(text);
    testing::expect_answers_of(loaded, loaded, tally, "network " + std::to_string(network));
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
