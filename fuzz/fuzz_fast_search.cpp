// The fast search against the array heap: over any network the bytes describe, every answer
// the fast search gives is the array heap's, for one goal and for many, searched again and
// again from every start (so that it closes regions and bounds searches inside them), and goal
// by goal from every start (so that it aims at a goal asked alone again and again); and the
// nearest of a set of goals, from every start.
//
// The bytes: the first is the node count (2 to 33), then each three bytes are a hop: its
// source, its destination, and one of a few costs chosen to tie (small integers, halves that
// add exactly, so that nodes of unequal costs in one cost bucket offer a node equal costs),
// with zero, -0, the infinities, NaN and a negative cost among them. A network
// with a cost below zero is left to the array heap by every searcher, so it is compared only
// by the array heap with itself: the fast search may only be asked where none is.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "network/node_registry.h"
#include "search/indexed_search.h"
#include "search/route_search.h"
#include "support/fuzz_check.h"

namespace {

using namespace orvane;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kCosts[] = {0.0,   1.0,  1.0,    2.0,  2.0,
                             3.0,   0.5,  1.5,    -0.0, 2.718,
                             3.141, 4.04, 1e-300, kInf, std::numeric_limits<double>::quiet_NaN(),
                             -1.0,  2.5};

bool same(const Expected<Route, RouteFailure>& a, const Expected<Route, RouteFailure>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  return a->nodes == b->nodes && std::memcmp(&a->cost, &b->cost, sizeof(double)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned nodes = 2 + data[0] % 32;
  NodeRegistry registry;
  bool inserted = false;
  for (unsigned i = 0; i < nodes; ++i) {
    const std::string name = "N" + std::to_string(i);
    FUZZ_CHECK(registry.intern(name, inserted) != kNoNode, "cannot add node %u", i);
  }
  for (std::size_t at = 1; at + 3 <= size && at < 1 + 3 * 512; at += 3) {
    const auto from = static_cast<NodeId>(data[at] % nodes);
    const auto to = static_cast<NodeId>(data[at + 1] % nodes);
    FUZZ_CHECK(registry.append_hop(from, to, kCosts[data[at + 2] % std::size(kCosts)]),
               "cannot add a hop");
  }
  const NetworkView network = registry.view();
  const bool negative = any_negative_cost(network);
  RouteSearch reference(network, [negative] { return negative; });
  Network::SearchShare share;
  IndexedSearch fast(network, share);
  std::vector<NodeId> goals;
  for (NodeId id = 0; id < nodes; ++id)
    goals.push_back(id);
  goals.push_back(kNoNode);
  std::vector<Expected<Route, RouteFailure>> answers;
  std::vector<std::vector<Expected<Route, RouteFailure>>> all_wanted;
  for (NodeId start = 0; start < nodes; ++start) {
    all_wanted.push_back(reference.routes_from(start, goals));
    const auto& wanted = all_wanted.back();
    for (std::size_t g = 0; g < goals.size(); ++g) {
      FUZZ_CHECK(same(wanted[g], reference.route(start, goals[g])),
                 "the array heap's batch and lone search disagree from %u to goal %zu", start, g);
    }
    if (negative) continue;
    if (fast.routes_from(start, goals, answers)) {
      FUZZ_CHECK(answers.size() == goals.size(), "%zu answers for %zu goals", answers.size(),
                 goals.size());
      for (std::size_t g = 0; g < goals.size(); ++g) {
        FUZZ_CHECK(same(answers[g], wanted[g]), "from %u to all, goal %zu differs", start, g);
      }
    }
    for (std::size_t g = 0; g < goals.size(); ++g) {
      if (fast.routes_from(start, std::span(&goals[g], 1), answers)) {
        FUZZ_CHECK(same(answers[0], wanted[g]), "from %u to goal %zu alone differs", start, g);
      }
    }
  }
  if (negative) return 0;
  // The nearest of every goal, and of every other one, from every start.
  for (NodeId start = 0; start < nodes; ++start) {
    for (std::size_t stride = 1; stride <= 2; ++stride) {
      std::vector<NodeId> some;
      for (std::size_t g = start % stride; g < goals.size(); g += stride)
        some.push_back(goals[g]);
      const auto wanted = reference.nearest(start, some);
      NodeId chosen = kNoNode;
      Route route;
      if (!fast.nearest_from(start, some, chosen, route)) continue;
      FUZZ_CHECK(wanted.has_value() == (chosen != kNoNode), "from %u the nearest differs", start);
      if (!wanted) {
        FUZZ_CHECK(wanted.error().kind() == RouteFailure::Kind::NoRoute,
                   "from %u the nearest failed otherwise", start);
        continue;
      }
      FUZZ_CHECK(some[wanted->goal] == chosen && same(wanted->route, route),
                 "from %u the nearest differs", start);
    }
  }
  // Goal by goal, from every start: a goal asked alone again and again is aimed at.
  for (std::size_t g = 0; g < goals.size(); ++g) {
    for (NodeId start = 0; start < nodes; ++start) {
      if (fast.routes_from(start, std::span(&goals[g], 1), answers)) {
        FUZZ_CHECK(same(answers[0], all_wanted[start][g]), "from %u toward goal %zu differs", start,
                   g);
      }
    }
  }
  return 0;
}
