// The aimed search of IndexedSearch, for many starts toward one goal: see search_toward.
#include <limits>

#include "search/indexed_search.h"

namespace orvane {
namespace {
// An aimed search answers once its queue's least key passes the goal's cost by this share of
// it, for routes of at most kMostAimedHops hops and costs of kLeastAimedCost or more: there the
// sums' rounding (2^-53 of a cost a hop) stays below 2^-32 of the cost.
constexpr double kAimSlack = 0x1p-30;
constexpr std::size_t kMostAimedHops = std::size_t{1} << 20;
constexpr double kLeastAimedCost = 0x1p-900;
constexpr double kNoBound = std::numeric_limits<double>::infinity();
}  // namespace

const GoalPotential* IndexedSearch::potential_for(NodeId goal) {
  if (potential_ && potential_->goal() == goal && &potential_->region() == region_.get())
    return potential_.get();
  // A goal asked alone a few times in a row is worth its backward search (about five forward
  // searches' work): a batch of many starts toward one goal, say.
  if (goal != lone_goal_) {
    lone_goal_ = goal;
    lone_asks_ = 0;
  }
  if (++lone_asks_ < kAsksBeforeAiming) return nullptr;
  potential_ = GoalPotential::build(region_, goal);
  return potential_.get();
}

bool IndexedSearch::search_toward(NodeId start, const GoalPotential& potential) {
  const NodeId goal = potential.goal();
  bool declined = false;
  // The queue's key is the cost so far plus the node's bound toward the goal.
  const auto queue = [&](NodeId node, double key) {
    heap_.push_back(Entry{key, node});
    sift_up(heap_.size() - 1, Entry{key, node});
  };
  {
    Record& record = records_[start];
    reach(record, start, kNoNode, +0.0);
    queue(start, 0.0);
  }
  const auto relax = [&](NodeId current, double cost, NodeId next, double hop_cost) {
    const double new_cost = cost + hop_cost;
    Record& record = records_[next];
    if (record.parent == kUnreached) {
      reach(record, next, current, new_cost);
      const double bound = potential.at(next);
      const double key = new_cost + bound;
      if (bound == GoalPotential::kNever) {
        record.slot = kIdle;  // the goal cannot be reached from it: it is on no route there
      } else if (!(key < kNoBound)) {
        declined = true;  // costs past the largest double: no order to take them in
        record.slot = kIdle;
      } else {
        queue(next, key);
      }
    } else if (new_cost < record.cost) {
      declined |= record.slot == kTaken;  // a node taken before its cost was final
      record.cost = new_cost;
      record.parent = current;
      ambiguous_[next] = false;
      if (record.slot < kIdle) sift_up(record.slot, Entry{new_cost + potential.at(next), next});
    } else if (new_cost == record.cost) {
      offer_again(record, next, current, cost);
    }
  };
  for (;;) {
    const Record& reached = records_[goal];
    if (reached.parent != kUnreached) {
      // Every node that offers a node of the goal's route its cost has a key of at most the
      // goal's cost, up to the rounding of two sums along the route (far below 2^-30 of it):
      // once the queue is past that, all of them were taken, each at its final cost, or a
      // cost that fell after its node was taken declined the search.
      const double cost = reached.cost;
      if (cost != 0 && !(cost >= kLeastAimedCost)) return false;
      if (heap_.empty() || heap_.front().cost > cost + cost * kAimSlack) break;
    } else if (heap_.empty()) {
      return true;  // no route: the goal's answer stays NoRoute
    }
    const NodeId current = pop().node;
    ++stats_.taken;
    if (current == goal) continue;  // what lies past the goal is on no route to it
    const double cost = records_[current].cost;
    const auto visit = [&](NodeId next, double hop_cost) { relax(current, cost, next, hop_cost); };
    const std::uint32_t in_region = region_->copy_of(current);
    if (in_region != SearchRegion::kOutside) {
      region_->hops().visit_copy(in_region, visit);
    } else if (!hops_.visit_in_place(current, visit)) {
      return false;  // a hop below zero or NaN from the start
    }
    if (declined) return false;
  }
  if (!ordered(goal)) return false;
  Route route = route_to(goal);
  if (route.nodes.size() > kMostAimedHops) return false;  // the rounding bound above needs it
  goals_[0].route = static_cast<std::uint32_t>(routes_.size());
  routes_.push_back(std::move(route));
  return true;
}

}  // namespace orvane
