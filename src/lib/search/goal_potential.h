#pragma once
// How far each node of a SearchRegion is from one goal, by a search backwards along the
// region's hops: a bound, up to the rounding of the sums, on what a route from the node to the
// goal costs. A search forward toward that goal takes nodes in order of cost so far plus this
// bound, and so takes only the nodes near the cheapest routes (see IndexedSearch).

#include <memory>
#include <vector>

#include "orvane/node.h"
#include "search/search_region.h"

namespace orvane {

class GoalPotential {
 public:
  // The bounds toward `goal` over `region`, which the potential keeps alive. Throws
  // std::bad_alloc.
  static std::shared_ptr<const GoalPotential> build(std::shared_ptr<const SearchRegion> region,
                                                    NodeId goal);

  NodeId goal() const noexcept { return goal_; }
  const SearchRegion& region() const noexcept { return *region_; }
  // The cost of the cheapest way back from the goal to `node` along the region's hops, summed
  // from the goal's end (+inf where that sum is); kNever where the region has no way.
  double at(NodeId node) const noexcept { return node < to_goal_.size() ? to_goal_[node] : kNever; }
  static constexpr double kNever = -1;

 private:
  std::shared_ptr<const SearchRegion> region_;
  NodeId goal_ = 0;
  std::vector<double> to_goal_;
};

}  // namespace orvane
