#pragma once
// What the searches' differential tests share: answers compared to the bit, and every search a
// Searcher offers (alone, from one start to all goals, aimed at a goal asked again and again,
// nearest of a set, and the batches) held to the array heap over a reference network.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/batch.h"
#include "orvane/network.h"
#include "orvane/search.h"

namespace orvane::testing {

inline bool same(const Expected<Route, RouteFailure>& a, const Expected<Route, RouteFailure>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  return a->nodes == b->nodes && std::memcmp(&a->cost, &b->cost, sizeof(double)) == 0;
}

inline bool same_nearest(const Expected<NearestRoute, RouteFailure>& a,
                         const Expected<NearestRoute, RouteFailure>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  return a->goal == b->goal && same(a->route, b->route);
}

inline std::string describe_answer(const Expected<Route, RouteFailure>& answer) {
  if (!answer) return "failure " + std::to_string(static_cast<int>(answer.error().kind()));
  std::string text = "cost " + std::to_string(answer->cost) + " via";
  for (const NodeId node : answer->nodes)
    text += " " + std::to_string(node);
  return text;
}

// How the searches under test ran, summed over networks.
struct Tally {
  SearchStats fast;
  std::size_t compared = 0;
  std::size_t nearest_found = 0;
  std::uint64_t nearest_fast = 0;  // nearest answered by the fast search
};

// The nearest goal is the first the search takes: its route is the lone route to it, from the
// first index naming it; without negative ranges none is cheaper; dropping a goal it did not
// choose leaves the answer as it was (the search is the same until it stops). Without a goal,
// no goal was reachable, or the search failed before taking one, as it does toward none.
inline void expect_nearest_is_first_taken(Searcher& reference, std::string_view start,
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
    // In the order of costs the search keeps: numbers as usual, NaN after every number.
    const auto less = [](double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); };
    if (!negative && lone[j]) {
      EXPECT_FALSE(less(lone[j]->cost, nearest->route.cost))
          << what << ": a cheaper goal than nearest";
    }
    std::vector<std::string_view> fewer = goals;
    fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(j));
    const auto again = reference.nearest(start, fewer);
    EXPECT_TRUE(again && fewer[again->goal] == goals[chosen] && same(again->route, nearest->route))
        << what << ": dropping goal " << j << " changed the nearest from " << start;
  }
}

// Every start to every goal, alone, from one start to all goals, as one batch and as a matrix,
// and the nearest of all goals: the searches over `network` (the fast searcher asked again and
// again, so that it closes regions, bounds searches in them and aims at goals) against the
// array heap over `reference`, a network of the same names in the same order. Where the two
// are different networks, the array heap over `network` is held to it too.
inline void expect_answers_of(const Network& network, const Network& reference_network,
                              Tally& tally, const std::string& what) {
  Searcher fast(network);
  Searcher reference(reference_network, SearchOptions{.array_heap_only = true});
  std::optional<Searcher> array_heap;
  if (&network != &reference_network)
    array_heap.emplace(network, SearchOptions{.array_heap_only = true});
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
      if (array_heap) {
        const auto heap = array_heap->route(start, goals[g]);
        EXPECT_TRUE(same(heap, want))
            << what << ": the array heap from " << start << " to " << goals[g] << ": "
            << describe_answer(heap) << " against " << describe_answer(want);
      }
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
    if (array_heap) {
      EXPECT_TRUE(same_nearest(array_heap->nearest(names[s], goals), nearest))
          << what << ": nearest from " << names[s] << " by the array heap";
    }
    expect_nearest_is_first_taken(reference, names[s], goals, nearest,
                                  std::span(wanted).subspan(s * goals.size(), goals.size()),
                                  reference_network.has_negative_costs(), what);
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

}  // namespace orvane::testing
