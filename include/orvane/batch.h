#pragma once
// Many routes of one network at once: the pairs grouped by start, each group answered by one
// search (Searcher::routes_from), the groups shared out among threads that share the network.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/expected.h"
#include "orvane/network.h"
#include "orvane/search.h"

namespace orvane {

// What became of one pair of a batch: orvane-query's status column and the Python module's
// status arrays, one table for both. Damage is not among them: a batch stops at it.
enum class RouteStatus : std::int8_t {
  Ok = 0,
  NoRoute = 1,
  UnknownStart = 2,
  UnknownGoal = 3,
  FallingCycle = 4,
  TooLong = 5,
  OutOfMemory = 6,
};

// The statuses by value, with their names ("ok", "no_route", ...) as results spell them.
inline constexpr std::array<std::string_view, 7> kRouteStatusNames = {
    "ok",       "no_route",     "unknown_start", "unknown_goal", "falling_cycle",
    "too_long", "out_of_memory"};

// REQUIRES: `answer` is not a Damaged failure.
RouteStatus status_of(const Expected<Route, RouteFailure>& answer) noexcept;

inline std::string_view status_name(RouteStatus status) noexcept {
  return kRouteStatusNames[static_cast<std::size_t>(status)];
}

struct RoutePair {
  std::string_view start;
  std::string_view goal;
};

// Answer i is exactly Searcher(network).route(pairs[i].start, pairs[i].goal), whatever `jobs`
// is: the answers do not depend on how the pairs are shared out. `jobs` threads at most (0 is
// taken as 1), fewer where the system gives fewer, and never more than there are starts; with
// one, everything runs on the calling thread. A memory request that fails outside a search is
// the out-of-memory answer of the pairs that needed it. Throws std::bad_alloc only when the
// grouping or the answers themselves cannot be held. The names must outlive the call.
std::vector<Expected<Route, RouteFailure>> route_pairs(const Network& network,
                                                       std::span<const RoutePair> pairs,
                                                       unsigned jobs);

// The answers from every start to every goal, row by row.
struct RouteMatrix {
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::vector<Expected<Route, RouteFailure>> answers;

  const Expected<Route, RouteFailure>& at(std::size_t row, std::size_t column) const noexcept {
    return answers[row * columns + column];
  }
};

// Answer (i, j) is exactly Searcher(network).route(starts[i], goals[j]), whatever `jobs` is:
// one search for each distinct start, towards every goal, shared out as route_pairs shares
// out its groups, with the same failures.
RouteMatrix route_matrix(const Network& network, std::span<const std::string_view> starts,
                         std::span<const std::string_view> goals, unsigned jobs);

// Answer i is exactly Searcher(network).nearest(starts[i], goals), whatever `jobs` is: one
// search for each distinct start, shared out as route_pairs shares out its groups.
std::vector<Expected<NearestRoute, RouteFailure>> route_nearest(
    const Network& network, std::span<const std::string_view> starts,
    std::span<const std::string_view> goals, unsigned jobs);

}  // namespace orvane
