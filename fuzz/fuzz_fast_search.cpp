// The fast search against the array heap: over any network the bytes describe, every answer
// the fast search gives is the array heap's, for one goal and for many, searched again and
// again from every start (so that it closes regions and bounds searches inside them), and goal
// by goal from every start (so that it aims at a goal asked alone again and again); and the
// nearest of a set of goals, from every start. With parts taken out of the network (the view
// Network::without gives), both searches over it answer as the array heap over a network
// recorded without those hops.
//
// The bytes: the first is the node count (2 to 33, its low five bits) and how many of the
// triples that follow take parts out (its top two bits). Each other three bytes are a hop: its
// source, its destination, and one of a few costs chosen to tie (small integers, halves that
// add exactly, so that nodes of unequal costs in one cost bucket offer a node equal costs),
// with zero, -0, the infinities, NaN and a negative cost among them. The last triples, as many
// as the first byte says, are parts (a, b, c) instead: with c's bit 0 the node a; with bit 1
// the hops from a to b, or with bit 3 too those of the pair that recorded hop number a * 256 + b
// (its repeats among them); with bit 4 ids past the last node as well, which take nothing out;
// bit 2 takes them out of the network the earlier parts were taken out of. A network with a
// cost below zero is left to the array heap by every searcher, so it is compared only by the
// array heap: the fast search may only be asked where none is.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "network/hop_filter.h"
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

// The parts the last triples take out, in two steps, and the same as plain sets.
struct Parts {
  std::vector<NodeId> nodes[2];
  std::vector<HopEnds> hops[2];
  std::set<NodeId> node_set;
  std::set<std::pair<NodeId, NodeId>> pair_set;
};

Parts parts_of(const std::uint8_t* triples, std::size_t count, unsigned nodes,
               const std::vector<HopEnds>& recorded) {
  Parts parts;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t a = triples[3 * i], b = triples[3 * i + 1], c = triples[3 * i + 2];
    const std::size_t step = (c & 4) != 0 ? 1 : 0;
    if ((c & 1) != 0) {
      parts.nodes[step].push_back(a % nodes);
      parts.node_set.insert(a % nodes);
    }
    if ((c & 2) != 0) {
      HopEnds ends{a % nodes, b % nodes};
      if ((c & 8) != 0 && !recorded.empty()) ends = recorded[(a * 256u + b) % recorded.size()];
      parts.hops[step].push_back(ends);
      parts.pair_set.insert({ends.source, ends.dest});
    }
    if ((c & 16) != 0) {
      parts.nodes[step].push_back(kNoNode);
      parts.hops[step].push_back({nodes + a, b % nodes});
    }
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned nodes = 2 + data[0] % 32;
  const std::size_t triples = std::min<std::size_t>((size - 1) / 3, 512);
  const std::size_t part_count = std::min<std::size_t>(data[0] >> 6, triples);
  NodeRegistry registry;
  bool inserted = false;
  for (unsigned i = 0; i < nodes; ++i) {
    const std::string name = "N" + std::to_string(i);
    FUZZ_CHECK(registry.intern(name, inserted) != kNoNode, "cannot add node %u", i);
  }
  std::vector<HopEnds> recorded;
  for (std::size_t t = 0; t < triples - part_count; ++t) {
    const std::uint8_t* at = data + 1 + 3 * t;
    const auto from = static_cast<NodeId>(at[0] % nodes);
    const auto to = static_cast<NodeId>(at[1] % nodes);
    FUZZ_CHECK(registry.append_hop(from, to, kCosts[at[2] % std::size(kCosts)]),
               "cannot add a hop");
    recorded.push_back({from, to});
  }
  // The network searched: the registry's, less the parts; and the reference, a registry of the
  // same nodes that records only the hops that remain, each node's in their order.
  const Parts parts = parts_of(data + 1 + 3 * (triples - part_count), part_count, nodes, recorded);
  const HopFilter first(nullptr, parts.nodes[0], parts.hops[0], nodes);
  const HopFilter taken_out(&first, parts.nodes[1], parts.hops[1], nodes);
  const NetworkView network(registry.view().names(), registry.view().hops(),
                            part_count > 0 ? &taken_out : nullptr);
  NodeRegistry kept;
  for (unsigned i = 0; i < nodes; ++i)
    static_cast<void>(kept.intern("N" + std::to_string(i), inserted));
  for (NodeId from = 0; from < nodes; ++from) {
    std::vector<Hop> want;
    registry.for_each_hop(from, [&](const Hop& hop) {
      if (parts.node_set.contains(from) || parts.node_set.contains(hop.dest) ||
          parts.pair_set.contains({from, hop.dest})) {
        return;
      }
      want.push_back(hop);
      FUZZ_CHECK(kept.append_hop(from, hop.dest, hop.cost), "cannot add a hop");
    });
    std::size_t at = 0;
    network.for_each_hop(from, [&](const Hop& hop) {
      FUZZ_CHECK(at < want.size() && want[at].dest == hop.dest &&
                     std::memcmp(&want[at].cost, &hop.cost, sizeof(double)) == 0,
                 "hop %zu of node %u differs with parts taken out", at, from);
      ++at;
    });
    FUZZ_CHECK(at == want.size(), "node %u has %zu hops with parts taken out, not %zu", from, at,
               want.size());
    // The fast search keeps a node said to have no hops out of its queue.
    FUZZ_CHECK(network.has_hops(from) || want.empty(), "node %u has hops, but not by has_hops",
               from);
  }
  const bool negative = any_negative_cost(kept.view());
  FUZZ_CHECK(any_negative_cost(network) == negative, "the signs differ with parts taken out");
  RouteSearch reference(kept.view(), [negative] { return negative; });
  // The array heap over the parts taken out, its step limit that of the hops that remain.
  RouteSearch array_heap(
      network, [negative] { return negative; }, search_limits(nodes, kept.hop_count()));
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
      if (part_count > 0) {
        FUZZ_CHECK(same(wanted[g], array_heap.route(start, goals[g])),
                   "with parts taken out the array heap differs from %u to goal %zu", start, g);
      }
    }
    if (part_count > 0) {
      const auto batch = array_heap.routes_from(start, goals);
      for (std::size_t g = 0; g < goals.size(); ++g) {
        FUZZ_CHECK(same(batch[g], wanted[g]),
                   "with parts taken out the array heap to all differs from %u at goal %zu", start,
                   g);
      }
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
      if (part_count > 0) {
        const auto nearest = array_heap.nearest(start, some);
        FUZZ_CHECK(
            nearest.has_value() == wanted.has_value() &&
                (wanted ? nearest->goal == wanted->goal && same(nearest->route, wanted->route)
                        : nearest.error() == wanted.error()),
            "with parts taken out the array heap's nearest differs from %u", start);
      }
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
