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
constexpr NodeId kUnreached = kNoNode - 1;
constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
}  // namespace

RouteSearch::RouteSearch(NetworkView network, std::function<bool()> negative_costs,
                         std::optional<SearchLimits> limits)
    : network_(network),
      limits_(limits.value_or(search_limits(network.size(), network.hop_count()))),
      negative_costs_source_(std::move(negative_costs)) {}

bool RouteSearch::negative_costs() {
  if (!negative_costs_) negative_costs_ = negative_costs_source_();
  return *negative_costs_;
}

RouteSearch::~RouteSearch() = default;

void RouteSearch::prepare() {
  const std::size_t node_count = network_.size();
  if (parent_.size() != node_count) {
    best_.assign(node_count, 0.0);
    parent_.assign(node_count, kUnreached);
    expanded_.assign(node_count, false);
  }
  for (const NodeId node : reached_) {
    parent_[node] = kUnreached;
    expanded_[node] = false;
    if (forest_built_) forest_->reset(node);
  }
  reached_.clear();
  forest_built_ = false;
  queue_.clear();
}

void RouteSearch::build_forest() {
  if (!forest_) forest_ = std::make_unique<ParentForest>(network_.size());
  for (const NodeId node : reached_) {
    if (expanded_[node] && parent_[node] != kNoNode) {
      forest_->attach(node, parent_[node]);
    }
  }
  forest_built_ = true;
}

Route RouteSearch::route_to(NodeId goal) const {
  // Parent chains never loop: a hop that would close one stops the search.
  return route_along(network_, goal, best_[goal], [this](NodeId at) { return parent_[at]; });
}

template <typename Taken>
Expected<void, RouteFailure> RouteSearch::search(NodeId start, Taken&& taken) {
  prepare();
  // Without negative ranges the steps never pass nodes + hops.
  std::uint64_t steps = 0;
  std::uint64_t expansions = 0;

  best_[start] = +0.0;
  parent_[start] = kNoNode;
  reached_.push_back(start);
  queue_.push({+0.0, start});

  while (!queue_.empty()) {
    const RouteQueue::Entry entry = queue_.pop();
    const NodeId current = entry.record;
    // The goal test comes before the out-of-date test, so any entry of a goal ends its search.
    if (taken(current)) return {};
    if (hop_cost_less(best_[current], entry.cost)) continue;  // out of date

    if (!expanded_[current]) {
      expanded_[current] = true;
      // Its parent is expanded, so already in the forest; it has no children yet.
      if (forest_built_ && current != start) forest_->attach(current, parent_[current]);
    }
    ++expansions;
    if (++steps > limits_.steps) return unexpected(RouteFailure::too_long(steps, expansions));
    // Set when a hop closes a falling cycle through this node, or passes the step limit; the
    // remaining hops are then skipped.
    NodeId cycle_node = kNoNode;
    bool too_long = false;
    get_neighbours(network_, current, [&](NodeId next, double hop_cost) {
      if (cycle_node != kNoNode || too_long) return;
      // Checked per hop, so a node of millions of hops cannot run the queue past the limit.
      if (++steps > limits_.steps) {
        too_long = true;
        return;
      }
      const double new_cost = entry.cost + hop_cost;
      if (parent_[next] == kUnreached) {
        reached_.push_back(next);
      } else if (!hop_cost_less(new_cost, best_[next])) {
        return;
      } else if (expanded_[next]) {
        if (!forest_built_) build_forest();
        // Lowering a node already expanded: if it is on the chain that reaches this hop, the
        // new route runs through it twice and the cycle between lowered its cost.
        if (forest_->is_ancestor(next, current)) {
          cycle_node = next;
          return;
        }
        forest_->move(next, current);
      }
      parent_[next] = current;
      best_[next] = new_cost;
      queue_.push({new_cost, next});
    });
    if (cycle_node != kNoNode) {
      return unexpected(RouteFailure::falling_cycle(cycle_node));
    }
    if (too_long) return unexpected(RouteFailure::too_long(steps, expansions));
  }
  return unexpected(RouteFailure::no_route());
}

Expected<Route, RouteFailure> RouteSearch::route(NodeId start, NodeId goal) {
  try {
    // A goal no node bears is never taken: the search runs out, unless negative ranges make
    // it fail first, and only they can.
    if (goal == kNoNode && !negative_costs()) return unexpected(RouteFailure::no_route());
    Route path;
    Expected<void, RouteFailure> searched = search(start, [&](NodeId current) {
      if (current != goal) return false;
      path = route_to(current);
      return true;
    });
    if (!searched) return unexpected(std::move(searched.error()));
    return path;
  } catch (const std::bad_alloc&) {
    return unexpected(RouteFailure::out_of_memory(last_failed_request()));
  } catch (const NetworkDamage& damage) {
    return unexpected(RouteFailure::damaged(damage.check, damage.offset));
  }
}

std::vector<Expected<Route, RouteFailure>> RouteSearch::routes_from(NodeId start,
                                                                    std::span<const NodeId> goals) {
  using Answer = Expected<Route, RouteFailure>;
  std::vector<Answer> answers(goals.size(), unexpected(RouteFailure::no_route()));
  // Goals by node: each group lists the answers that name it, and is answered once.
  struct Group {
    NodeId node;
    std::vector<std::size_t> answers;
  };
  std::vector<Group> groups;
  std::size_t open = 0;
  bool unknown = false;
  try {
    if (goal_slot_.size() != network_.size()) goal_slot_.assign(network_.size(), kNoSlot);
    for (std::size_t i = 0; i < goals.size(); ++i) {
      const NodeId goal = goals[i];
      if (goal == kNoNode) {
        unknown = true;
        continue;
      }
      if (goal_slot_[goal] == kNoSlot) {
        goal_slot_[goal] = static_cast<std::uint32_t>(groups.size());
        groups.push_back({goal, {}});
      }
      groups[goal_slot_[goal]].answers.push_back(i);
    }
    open = groups.size();
    // Goals that no node bears wait for the search to run out only where it could fail first.
    const bool run_out = unknown && negative_costs();
    Expected<void, RouteFailure> searched;
    if (open > 0 || run_out) {
      searched = search(start, [&](NodeId current) {
        const std::uint32_t slot = goal_slot_[current];
        if (slot == kNoSlot || groups[slot].answers.empty()) return false;
        const Route path = route_to(current);
        for (const std::size_t i : groups[slot].answers)
          answers[i] = path;
        groups[slot].answers.clear();
        return --open == 0 && !run_out;
      });
    }
    for (const Group& group : groups)
      goal_slot_[group.node] = kNoSlot;
    // Every goal not yet answered would have seen the search end as it did.
    if (!searched) {
      for (const Group& group : groups) {
        for (const std::size_t i : group.answers)
          answers[i] = unexpected(searched.error());
      }
      for (std::size_t i = 0; i < goals.size(); ++i) {
        if (goals[i] == kNoNode) answers[i] = unexpected(searched.error());
      }
    }
  } catch (const std::bad_alloc&) {
    const RouteFailure failure = RouteFailure::out_of_memory(last_failed_request());
    goal_slot_.clear();  // sized again, and so cleared, by the next call
    for (Answer& answer : answers) {
      if (answer || answer.error().kind() == RouteFailure::Kind::NoRoute) {
        answer = unexpected(failure);
      }
    }
  } catch (const NetworkDamage& damage) {
    // Whatever was answered before came from the same damaged image: none is kept.
    goal_slot_.clear();
    answers.assign(goals.size(), unexpected(RouteFailure::damaged(damage.check, damage.offset)));
  }
  return answers;
}

Expected<NearestRoute, RouteFailure> RouteSearch::nearest(NodeId start,
                                                          std::span<const NodeId> goals) {
  std::size_t marked = 0;
  try {
    if (goal_slot_.size() != network_.size()) goal_slot_.assign(network_.size(), kNoSlot);
    // Each goal node's slot is the first index that names it.
    for (std::size_t i = 0; i < goals.size(); ++i) {
      if (goals[i] == kNoNode || goal_slot_[goals[i]] != kNoSlot) continue;
      goal_slot_[goals[i]] = static_cast<std::uint32_t>(i);
      ++marked;
    }
    std::optional<NearestRoute> found;
    Expected<void, RouteFailure> searched;
    // Without a goal a node bears, only a failure can end the search otherwise than NoRoute,
    // and only negative ranges can make it fail.
    if (marked > 0 || negative_costs()) {
      searched = search(start, [&](NodeId current) {
        if (goal_slot_[current] == kNoSlot) return false;
        found = NearestRoute{goal_slot_[current], route_to(current)};
        return true;
      });
    }
    for (const NodeId goal : goals) {
      if (goal != kNoNode) goal_slot_[goal] = kNoSlot;
    }
    if (!searched) return unexpected(std::move(searched.error()));
    if (!found) return unexpected(RouteFailure::no_route());
    return std::move(*found);
  } catch (const std::bad_alloc&) {
    goal_slot_.clear();  // sized again, and so cleared, by the next call
    return unexpected(RouteFailure::out_of_memory(last_failed_request()));
  } catch (const NetworkDamage& damage) {
    goal_slot_.clear();
    return unexpected(RouteFailure::damaged(damage.check, damage.offset));
  }
}

}  // namespace orvane
