#include "search/route_search.h"

#include <algorithm>
#include <new>

#include "common/allocation_failure.h"
#include "network/cost_model.h"
#include "search/parent_forest.h"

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

SearchLimits search_limits(std::size_t nodes, std::size_t hops) noexcept {
  const std::uint64_t size =
      static_cast<std::uint64_t>(nodes) + static_cast<std::uint64_t>(hops) + 1;
  return SearchLimits{kSearchStepMultiple * size + kSearchStepFloor};
}

namespace {

Expected<ShortestPath, SearchFailure> search(const NodeRegistry& registry, NodeId start,
                                             std::string_view goal_name, SearchLimits limits) {
  constexpr NodeId kUnreached = NodeRegistry::kNoNode - 1;
  const std::size_t node_count = registry.size();
  const NodeId goal = registry.find(goal_name).value_or(NodeRegistry::kNoNode);

  // Records indexed by node id: a node's id stands for its record, which is equivalent to
  // keying records by name since every name has exactly one id.
  std::vector<double> best(node_count);
  std::vector<NodeId> parent(node_count, kUnreached);
  // Only an expanded node can be a parent, so only expanded nodes are ever on a parent chain.
  std::vector<bool> expanded(node_count, false);
  // The parent links among expanded nodes, built the first time an expanded node is lowered:
  // without negative ranges that never happens, and the search pays nothing for it.
  std::optional<ParentForest> forest;

  // Without negative ranges the steps never pass nodes + hops.
  std::uint64_t steps = 0;
  std::uint64_t expansions = 0;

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
      // Parent chains never loop: a hop that would close one stops the search below.
      for (NodeId at = goal; at != NodeRegistry::kNoNode; at = parent[at])
        path.route.push_back(at);
      std::reverse(path.route.begin(), path.route.end());
      return path;
    }
    if (hop_cost_less(best[current], entry.cost)) continue;  // out of date

    if (!expanded[current]) {
      expanded[current] = true;
      // Its parent is expanded, so already in the forest; it has no children yet.
      if (forest && current != start) forest->attach(current, parent[current]);
    }
    ++expansions;
    if (++steps > limits.steps) {
      return unexpected(SearchFailure::too_long(steps, expansions));
    }
    // Set when a hop closes a falling cycle through this node, or passes the step limit; the
    // remaining hops are then skipped.
    NodeId cycle_node = NodeRegistry::kNoNode;
    bool too_long = false;
    get_neighbours(registry, current, [&](NodeId next, double hop_cost) {
      if (cycle_node != NodeRegistry::kNoNode || too_long) return;
      // Checked per hop, so a node of millions of hops cannot run the queue past the limit.
      if (++steps > limits.steps) {
        too_long = true;
        return;
      }
      const double new_cost = entry.cost + hop_cost;
      if (parent[next] != kUnreached && !hop_cost_less(new_cost, best[next])) return;
      if (expanded[next]) {
        if (!forest) {
          forest.emplace(node_count);
          for (NodeId node = 0; node < node_count; ++node) {
            if (expanded[node] && node != start) forest->attach(node, parent[node]);
          }
        }
        // Lowering a node already expanded: if it is on the chain that reaches this hop, the
        // new route runs through it twice and the cycle between lowered its cost.
        if (forest->is_ancestor(next, current)) {
          cycle_node = next;
          return;
        }
        forest->move(next, current);
      }
      parent[next] = current;
      best[next] = new_cost;
      queue.push({new_cost, next});
    });
    if (cycle_node != NodeRegistry::kNoNode) {
      return unexpected(SearchFailure::falling_cycle(cycle_node));
    }
    if (too_long) return unexpected(SearchFailure::too_long(steps, expansions));
  }
  return unexpected(SearchFailure::no_route());
}

}  // namespace

Expected<ShortestPath, SearchFailure> find_shortest_path(const NodeRegistry& registry, NodeId start,
                                                         std::string_view goal_name,
                                                         std::optional<SearchLimits> limits) {
  try {
    return search(registry, start, goal_name,
                  limits.value_or(search_limits(registry.size(), registry.hop_count())));
  } catch (const std::bad_alloc&) {
    return unexpected(SearchFailure::out_of_memory(last_failed_request()));
  }
}

}  // namespace orvane
