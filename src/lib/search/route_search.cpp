#include "search/route_search.h"

#include <algorithm>

#include "network/cost_model.h"

namespace orvane {

void RouteQueue::push(Entry entry) {
  heap_.push_back(entry);
  sift_up(heap_.size() - 1, entry);
}

void RouteQueue::sift_up(std::size_t slot, Entry entry) noexcept {
  // An entry equal to its parent stops below it: only a strictly lower cost moves up.
  while (slot > 0) {
    const std::size_t parent = (slot - 1) / 2;
    if (!hop_cost_less(entry.cost, heap_[parent].cost)) break;
    heap_[slot] = heap_[parent];
    slot = parent;
  }
  heap_[slot] = entry;
}

RouteQueue::Entry RouteQueue::pop() noexcept {
  const Entry last = heap_.back();
  heap_.pop_back();
  if (heap_.empty()) return last;
  const Entry result = heap_[0];
  const std::size_t size = heap_.size();
  std::size_t hole = 0;
  // Pull the lower child up through the hole to the bottom; on equal costs the right child.
  while (2 * hole + 2 < size) {
    const std::size_t left = 2 * hole + 1;
    const std::size_t child =
        hop_cost_less(heap_[left].cost, heap_[left + 1].cost) ? left : left + 1;
    heap_[hole] = heap_[child];
    hole = child;
  }
  if (2 * hole + 1 == size - 1) {
    heap_[hole] = heap_[size - 1];
    hole = size - 1;
  }
  sift_up(hole, last);
  return result;
}

Expected<ShortestPath, SearchFailure> find_shortest_path(const NodeRegistry& registry, NodeId start,
                                                         std::string_view goal_name) {
  constexpr NodeId kUnreached = NodeRegistry::kNoNode - 1;
  const std::size_t node_count = registry.size();
  const NodeId goal = registry.find(goal_name).value_or(NodeRegistry::kNoNode);

  // Records indexed by node id: a node's id stands for its record, which is equivalent to
  // keying records by name since every name has exactly one id.
  std::vector<double> best(node_count);
  std::vector<NodeId> parent(node_count, kUnreached);
  // Hops on the path that set each record's best cost. Only a falling cycle can make it reach
  // the node count, since a simple path has fewer hops than there are nodes.
  std::vector<std::uint32_t> hops(node_count, 0);

  RouteQueue queue;
  best[start] = +0.0;
  parent[start] = NodeRegistry::kNoNode;
  queue.push({+0.0, start});

  while (!queue.empty()) {
    const RouteQueue::Entry entry = queue.pop();
    const NodeId current = entry.record;
    // The goal test comes before the out-of-date test, so any entry of the goal ends the search.
    if (current == goal) {
      ShortestPath path;
      path.total_cost = best[goal];
      for (NodeId at = goal; at != NodeRegistry::kNoNode; at = parent[at]) {
        // A parent chain longer than the node count loops, which a falling cycle can leave.
        if (path.route.size() == node_count) return unexpected(SearchFailure::NegativeCycle);
        path.route.push_back(at);
      }
      std::reverse(path.route.begin(), path.route.end());
      return path;
    }
    if (hop_cost_less(best[current], entry.cost)) continue;  // out of date

    bool falling_cycle = false;
    const std::uint32_t next_hops = hops[current] + 1;
    get_neighbours(registry, current, [&](NodeId next, double hop_cost) {
      const double new_cost = entry.cost + hop_cost;
      if (parent[next] == kUnreached || hop_cost_less(new_cost, best[next])) {
        parent[next] = current;
        best[next] = new_cost;
        hops[next] = next_hops;
        if (next_hops >= node_count) falling_cycle = true;
        queue.push({new_cost, next});
      }
    });
    if (falling_cycle) return unexpected(SearchFailure::NegativeCycle);
  }
  return unexpected(SearchFailure::NoRoute);
}

}  // namespace orvane
