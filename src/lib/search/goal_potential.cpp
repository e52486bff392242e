/*
 * Runs Dijkstra's algorithm from the goal over the region's in-hops; a node whose cost falls is
 * queued again, not moved within the queue.
 */
#include "search/goal_potential.h"

#include <functional>
#include <queue>
#include <utility>

namespace orvane {

std::shared_ptr<const GoalPotential> GoalPotential::build(
    std::shared_ptr<const SearchRegion> region, NodeId goal) {
  auto potential = std::make_shared<GoalPotential>();
  potential->goal_ = goal;
  std::vector<double>& to_goal = potential->to_goal_;
  to_goal.assign(region->node_bound(), kNever);
  // A goal at or past the region's node bound skips the search, so at() gives kNever for every
  // node.
  if (goal < to_goal.size()) {
    using Item = std::pair<double, NodeId>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    to_goal[goal] = 0;
    queue.emplace(0.0, goal);
    while (!queue.empty()) {
      const auto [cost, node] = queue.top();
      queue.pop();
      if (cost != to_goal[node]) continue;  // an entry its node left behind, lower since
      for (std::uint32_t in = region->in_begin(node); in != region->in_end(node); ++in) {
        const SearchRegion::InHop& hop = region->in_hop(in);
        const double offered = hop.cost + cost;
        // kNever is -1, so it needs its own test: a first offer of 5 is not below -1 and would be
        // dropped.
        if (to_goal[hop.from] == kNever || offered < to_goal[hop.from]) {
          to_goal[hop.from] = offered;
          queue.emplace(offered, hop.from);
        }
      }
    }
  }
  // Moved only now, since the loop above still reads hops through `region`.
  potential->region_ = std::move(region);
  return potential;
}

}  // namespace orvane
