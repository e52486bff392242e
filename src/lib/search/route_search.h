#pragma once
// The cheapest-route search: Dijkstra's algorithm with fixed tie rules, so that among routes of
// equal cost the one returned is decided by the recording order of hops and by the queue's
// array-heap discipline, never by chance.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/expected.h"
#include "network/network_view.h"
#include "orvane/search.h"

namespace orvane {

// A priority queue of (cost, record) entries kept as an array heap. Entries are compared by
// cost alone under the hop-cost order. Adding sifts up past strictly greater parents only;
// taking moves the last entry aside, pulls the lower child up through the hole (the right one
// on equal costs) and sifts the held entry up from the bottom. Four equal entries A, B, C, D
// therefore leave as A, C, B, D.
class RouteQueue {
 public:
  struct Entry {
    double cost;
    std::uint32_t record;
  };

  bool empty() const noexcept { return heap_.empty(); }
  std::size_t size() const noexcept { return heap_.size(); }
  void clear() noexcept { heap_.clear(); }
  void push(Entry entry);
  // REQUIRES: !empty().
  Entry pop() noexcept;

 private:
  void sift_up(std::size_t slot, Entry entry) noexcept;
  std::vector<Entry> heap_;
};

// The successor step: calls visit(neighbour, hop_cost) for each hop leaving `node`, in
// recording order, repeats and self-hops included. Does not allocate.
// REQUIRES: node is an id of `network`.
template <typename Visit>
void get_neighbours(const NetworkView& network, NodeId node, Visit&& visit) {
  network.for_each_hop(node, [&](const Hop& hop) { visit(hop.dest, hop.cost); });
}

// How far the search may go. Without negative ranges each node is expanded once and each hop
// looked at once, so only negative ranges that keep lowering costs already settled can reach
// the limit. Each step may add one queue entry, so the limit bounds the queue's memory too.
struct SearchLimits {
  std::uint64_t steps;  // expansions plus hops looked at
  friend bool operator==(const SearchLimits&, const SearchLimits&) = default;
};
// The limit grows with the network, and its floor lets a small network do many times its own
// size in work (a fraction of a second, tens of MB of queue at most) before it is refused.
inline constexpr std::uint64_t kSearchStepMultiple = 8;
inline constexpr std::uint64_t kSearchStepFloor = std::uint64_t{1} << 22;
// kSearchStepMultiple times (nodes + hops + 1), plus kSearchStepFloor.
SearchLimits search_limits(std::size_t nodes, std::size_t hops) noexcept;

// The route that ends at `goal`, of cost `cost`, along parent_of(node) back to a node whose
// parent is kNoNode. Each name is checked, so that a route never holds a node whose name an
// image holds damaged (throws NetworkDamage). REQUIRES: the chain of parents does not loop.
template <typename ParentOf>
Route route_along(const NetworkView& network, NodeId goal, double cost, ParentOf&& parent_of) {
  Route path;
  path.cost = cost;
  for (NodeId at = goal; at != kNoNode; at = parent_of(at)) {
    static_cast<void>(network.names().checked_name(at));
    path.nodes.push_back(at);
  }
  std::reverse(path.nodes.begin(), path.nodes.end());
  return path;
}

class ParentForest;

// One search's scratch space (a record per node, the queue), kept across searches: one
// RouteSearch per thread, any number over one network. Each search resets only the records the
// one before it reached, so a batch of small searches never pays for the whole network.
//
// Costs start at +0.0 and add hop by hop with IEEE addition. A node is expanded again whenever
// its cost falls after it was expanded, which only negative ranges can cause; a search stops
// with FallingCycle as soon as a hop would lower a node on its own parent chain, and with
// TooLong at the first step past its limits. Time O(steps log nodes) at worst and O(steps)
// without negative ranges; memory linear in the network's nodes and hops.
class RouteSearch {
 public:
  // `negative_costs` tells whether any hop of the network costs less than zero (the network's
  // flag, or any_negative_cost): without such hops no search can fail but for want of a route.
  // It is asked at most once, and only for a goal no node bears. `limits` replaces
  // search_limits(nodes, hops), for tests. REQUIRES: the memory behind `network` outlives this.
  RouteSearch(NetworkView network, std::function<bool()> negative_costs,
              std::optional<SearchLimits> limits = std::nullopt);
  ~RouteSearch();
  RouteSearch(const RouteSearch&) = delete;
  RouteSearch& operator=(const RouteSearch&) = delete;

  // The route from `start` to `goal`, taken the moment an entry of the goal leaves the queue.
  // NoRoute when the queue runs out first; a goal of kNoNode (no node bears its name) is never
  // taken. Damage met on the way is Damaged, a failed allocation OutOfMemory.
  Expected<Route, RouteFailure> route(NodeId start, NodeId goal);

  // One search from `start` for all of `goals`: answer i is exactly route(start, goals[i]),
  // each taken at the moment that search would have stopped for it. The search stops once
  // every goal is answered, or where a lone search would have failed.
  std::vector<Expected<Route, RouteFailure>> routes_from(NodeId start,
                                                         std::span<const NodeId> goals);

  // One search from `start` that stops at the first entry of any of `goals` to leave the
  // queue (see Searcher::nearest). kNoNode goals are never taken.
  Expected<NearestRoute, RouteFailure> nearest(NodeId start, std::span<const NodeId> goals);

 private:
  // Runs the search from `start`, calling taken(node) for each entry that leaves the queue
  // before the entry is tested for being out of date; it ends the search by returning true.
  template <typename Taken>
  Expected<void, RouteFailure> search(NodeId start, Taken&& taken);
  // Makes the scratch ready: sized for the network, with no record left from the last search.
  void prepare();
  void build_forest();
  Route route_to(NodeId goal) const;

  // Asks negative_costs_source_ once.
  bool negative_costs();

  NetworkView network_;
  SearchLimits limits_;
  std::function<bool()> negative_costs_source_;
  std::optional<bool> negative_costs_;
  // Records indexed by node id: a node's id stands for its record, which is equivalent to
  // keying records by name since every name has exactly one id.
  std::vector<double> best_;
  std::vector<NodeId> parent_;  // kUnreached where the last search did not reach
  // Only an expanded node can be a parent, so only expanded nodes are ever on a parent chain.
  std::vector<bool> expanded_;
  std::vector<NodeId> reached_;  // the nodes this search reached, to reset them after
  // The parent links among expanded nodes, built the first time a search lowers an expanded
  // node: without negative ranges that never happens, and a search pays nothing for it.
  std::unique_ptr<ParentForest> forest_;
  bool forest_built_ = false;
  RouteQueue queue_;
  std::vector<std::uint32_t> goal_slot_;  // for routes_from: a goal's answer group, or none
};

}  // namespace orvane
