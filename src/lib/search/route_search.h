#pragma once
// The cheapest-route search: Dijkstra's algorithm with fixed tie rules, so that among routes of
// equal cost the one returned is decided by the recording order of hops and by the queue's
// array-heap discipline, never by chance.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "common/expected.h"
#include "network/node_registry.h"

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
// REQUIRES: node is an id of `registry`.
template <typename Visit>
void get_neighbours(const NodeRegistry& registry, NodeId node, Visit&& visit) {
  registry.for_each_hop(node, [&](const NodeRegistry::Hop& hop) { visit(hop.dest, hop.cost); });
}

// The route from start to goal as node ids, start first, and its total cost.
struct ShortestPath {
  std::vector<NodeId> route;
  double total_cost = 0.0;
};

enum class SearchFailure : unsigned char {
  NoRoute,       // every node reachable from the start was expanded without taking the goal
  NegativeCycle  // a record's best path grew to as many hops as there are nodes
};

// Searches from `start` to the node named `goal_name` (compared byte for byte). The search
// works on ids; its successor step is get_neighbours.
// Costs start at +0.0 and add hop by hop with IEEE addition.
Expected<ShortestPath, SearchFailure> find_shortest_path(const NodeRegistry& registry, NodeId start,
                                                         std::string_view goal_name);

}  // namespace orvane
