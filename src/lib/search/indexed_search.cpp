#include "search/indexed_search.h"

#include <algorithm>
#include <limits>
#include <new>
#include <type_traits>

#include "network/network_damage.h"
#include "search/route_search.h"

namespace orvane {
namespace {
constexpr std::size_t kArity = 4;
// Marks a place in the region's copies, as hops_of gives it; below it, a place in this thread's.
constexpr std::uint32_t kRegionCopy = 0x80000000u;
}  // namespace

void IndexedSearch::prepare() {
  if (records_.size() != network_.size() || ambiguous_.size() != network_.size() ||
      feeds_goal_.size() != network_.size() || is_goal_.size() != network_.size()) {
    records_.assign(network_.size(), Record{0.0, kUnreached, kIdle});
    ambiguous_.assign(network_.size(), false);
    feeds_goal_.assign(network_.size(), false);
    is_goal_.assign(network_.size(), false);
  }
  for (const NodeId node : reached_) {
    records_[node].parent = kUnreached;
    records_[node].slot = kIdle;  // settled() reads the slots of nodes this search never reached
  }
  reached_.clear();
  for (const NodeId node : ambiguous_nodes_)
    ambiguous_[node] = false;
  ambiguous_nodes_.clear();
  heap_.clear();
  routes_.clear();
}

void IndexedSearch::place(std::size_t slot, const Entry& entry) noexcept {
  heap_[slot] = entry;
  records_[entry.node].slot = static_cast<std::uint32_t>(slot);
}

void IndexedSearch::sift_up(std::size_t slot, Entry entry) noexcept {
  while (slot > 0) {
    const std::size_t parent = (slot - 1) / kArity;
    if (!(entry.cost < heap_[parent].cost)) break;
    place(slot, heap_[parent]);
    slot = parent;
  }
  place(slot, entry);
}

void IndexedSearch::sift_down(std::size_t slot, Entry entry) noexcept {
  const std::size_t size = heap_.size();
  const Entry* const heap = heap_.data();
  for (;;) {
    const std::size_t first = kArity * slot + 1;
    std::size_t least;
    double least_cost;
    if (first + kArity <= size) {
      // The least of four children in two rounds, as flags and minima rather than branches:
      // which child is least is a coin toss that a branch predictor loses half the time.
      const double c0 = heap[first].cost, c1 = heap[first + 1].cost;
      const double c2 = heap[first + 2].cost, c3 = heap[first + 3].cost;
      const std::size_t left = first + static_cast<std::size_t>(c1 < c0);
      const std::size_t right = first + 2 + static_cast<std::size_t>(c3 < c2);
      const double left_cost = std::min(c1, c0), right_cost = std::min(c3, c2);
      // A mask, not a choice: compilers turn a choice here back into a branch.
      const std::size_t take_right =
          std::size_t{0} - static_cast<std::size_t>(right_cost < left_cost);
      least = left ^ ((left ^ right) & take_right);
      least_cost = std::min(right_cost, left_cost);
    } else {
      if (first >= size) break;
      least = first;
      for (std::size_t child = first + 1; child < size; ++child) {
        if (heap[child].cost < heap[least].cost) least = child;
      }
      least_cost = heap[least].cost;
    }
    if (!(least_cost < entry.cost)) break;
    place(slot, heap[least]);
    slot = least;
  }
  place(slot, entry);
}

void IndexedSearch::push(NodeId node, const Record& record) {
  const Entry entry{record.cost, node};
  heap_.push_back(entry);
  sift_up(heap_.size() - 1, entry);
}

IndexedSearch::Entry IndexedSearch::pop() noexcept {
  const Entry top = heap_.front();
  const Entry last = heap_.back();
  heap_.pop_back();
  if (!heap_.empty()) sift_down(0, last);
  records_[top.node].slot = kTaken;
  return top;
}

bool IndexedSearch::ordered(NodeId goal) const noexcept {
  for (NodeId at = goal; records_[at].parent != kNoNode; at = records_[at].parent) {
    const Record& record = records_[at];
    // A hop that adds nothing lets a node of the goal's cost, taken after the goal here and
    // before it by the array heap, still offer the route's nodes their costs.
    if (ambiguous_[at] || records_[record.parent].cost == record.cost) return false;
  }
  return true;
}

void IndexedSearch::offer_again(Record& record, NodeId node, NodeId from, double cost) {
  if (record.parent == from || record.parent == kNoNode) return;
  const double parent_cost = records_[record.parent].cost;
  if (cost < parent_cost) {
    // Where nodes do not leave in order of cost (a bucket's, an aimed search's), the node of
    // lower cost, which the array heap takes first, is the parent whichever offered first.
    record.parent = from;
    ambiguous_[node] = false;
  } else if (cost == parent_cost && record.slot != kIdle && !ambiguous_[node]) {
    // Two nodes of equal cost offer this one the same cost: which is its parent depends on the
    // order they leave the queue. It matters only if the node is on a route answered.
    ambiguous_[node] = true;
    ambiguous_nodes_.push_back(node);
  }
}

Route IndexedSearch::route_to(NodeId goal) const {
  return route_along(network_, goal, records_[goal].cost,
                     [this](NodeId at) { return records_[at].parent; });
}

std::uint32_t IndexedSearch::hops_of(NodeId node) const noexcept {
  if (region_) {
    const std::uint32_t at = region_->copy_of(node);
    if (at != SearchRegion::kOutside) return kRegionCopy | at;
  }
  return copy_of(node);
}

std::uint32_t IndexedSearch::goal_index(NodeId node) const noexcept {
  if (goals_by_node_.empty()) {
    std::uint32_t index = 0;
    while (goals_[index].node != node)
      ++index;
    return index;
  }
  return std::lower_bound(goals_by_node_.begin(), goals_by_node_.end(),
                          std::pair<NodeId, std::uint32_t>{node, 0})
      ->second;
}

bool IndexedSearch::answer(std::size_t open) {
  const std::uint32_t index = open_goals_[open];
  const NodeId node = goals_[index].node;
  if (!ordered(node)) return false;
  goals_[index].route = static_cast<std::uint32_t>(routes_.size());
  routes_.push_back(route_to(node));
  open_goals_[open] = open_goals_.back();
  open_goals_.pop_back();
  if (nearest_) {
    const double cost = records_[node].cost;
    if (best_ == kNoRoute || cost < records_[goals_[best_].node].cost) {
      best_ = index;
      best_tied_ = false;
    } else if (cost == records_[goals_[best_].node].cost) {
      best_tied_ = true;  // which the array heap takes first is its order's to say
    }
  }
  return true;
}

bool IndexedSearch::nearest_known(double least) {
  if (best_ == kNoRoute) return false;
  const double best = records_[goals_[best_].node].cost;
  for (const std::uint32_t index : open_goals_) {
    Goal& goal = goals_[index];
    // The least a goal still open can cost: what it costs now, or the cheapest offer a node
    // still to take could make it (settled() has passed the in-hops of nodes taken).
    const std::uint32_t end = region_->in_end(goal.node);
    while (goal.in != end && records_[region_->in_hop(goal.in).from].slot == kTaken)
      ++goal.in;
    double lowest = goal.in == end ? std::numeric_limits<double>::infinity()
                                   : least + region_->in_hop(goal.in).cost;
    if (records_[goal.node].parent != kUnreached)
      lowest = std::min(lowest, records_[goal.node].cost);
    if (!(best < lowest)) return false;
  }
  return true;
}

bool IndexedSearch::settled(Goal& goal, double cost) const noexcept {
  const Record& record = records_[goal.node];
  if (record.parent == kUnreached) return false;
  const std::uint32_t end = region_->in_end(goal.node);
  while (goal.in != end && records_[region_->in_hop(goal.in).from].slot == kTaken)
    ++goal.in;
  // Every node yet to leave the queue costs `cost` or more, and so offers the goal at least
  // cost + its hop: the cheapest such hop is the next one not yet taken.
  return goal.in == end || cost + region_->in_hop(goal.in).cost > record.cost;
}

IndexedSearch::Mode IndexedSearch::choose_mode(NodeId start) {
  {
    const std::lock_guard<std::mutex> lock(share_.mutex);
    region_ = share_.region;
  }
  if (region_ && region_->holds_start(start)) return Mode::Bounded;
  // A searcher asked once never pays for a region; one asked again grows the network's to
  // hold its start, a bounded number of times over the network's life, one searcher at a time.
  if (stats_.answered + stats_.declined == 0) return Mode::Plain;
  {
    const std::lock_guard<std::mutex> lock(share_.mutex);
    if (share_.building || share_.builds >= Network::SearchShare::kMostBuilds ||
        share_.region != region_) {
      return Mode::Plain;
    }
    share_.building = true;
    ++share_.builds;
  }
  std::shared_ptr<const SearchRegion> grown;
  try {
    grown = SearchRegion::grow(network_, start, region_.get());
  } catch (...) {
    grown = nullptr;  // damage or memory: searches go on without a region
  }
  const std::lock_guard<std::mutex> lock(share_.mutex);
  share_.building = false;
  if (!grown) return Mode::Plain;
  share_.region = grown;
  region_ = std::move(grown);
  return Mode::Bounded;
}

bool IndexedSearch::search(NodeId start, Mode mode) {
  if (mode == Mode::Bounded && region_->bucket_width() > 0) {
    buckets_.reset(region_->bucket_width(), region_->bucket_count());
    return search_with<true>(start, mode);
  }
  return search_with<false>(start, mode);
}

template <bool kBuckets>
bool IndexedSearch::search_with(NodeId start, Mode mode) {
  // Only inside a region does a search know when no goal left can be cheaper.
  if (nearest_ && mode != Mode::Bounded) return false;
  bool declined = false;
  const auto queue = [&](NodeId node, Record& record) {
    if constexpr (kBuckets) {
      record.slot = kQueued;
      declined |= !buckets_.push(node, record.cost);
    } else {
      push(node, record);
    }
  };
  {
    Record& record = records_[start];
    reach(record, start, kNoNode, +0.0);
    queue(start, record);
  }
  // Relaxes the hop from `current` (at `cost`) to `next`, which has hops of its own where
  // `relay` is true, has none where it is false, and may have either where it is unknown.
  const auto relax = [&](NodeId current, double cost, NodeId next, double hop_cost, auto relay) {
    const double new_cost = cost + hop_cost;
    Record& record = records_[next];
    if (record.parent == kUnreached) {
      reach(record, next, current, new_cost);
      bool queued;
      if constexpr (std::is_same_v<decltype(relay), std::true_type>) {
        queued = true;
      } else if constexpr (std::is_same_v<decltype(relay), std::false_type>) {
        queued = is_goal_[next];
      } else {
        queued = is_goal_[next] || hops_.has_hops(next);
      }
      if (queued) {
        queue(next, record);
      } else {
        record.slot = kIdle;
      }
    } else if (new_cost < record.cost) {
      // A cost that falls after its node was taken needs a hop below zero, which is refused
      // before it is added; kept as a guard all the same.
      declined |= record.slot == kTaken;
      const double old_cost = record.cost;
      record.cost = new_cost;
      record.parent = current;
      ambiguous_[next] = false;  // the offers of the old cost no longer count
      if (record.slot < kIdle) {
        if constexpr (kBuckets) {
          if (!buckets_.same_bucket(old_cost, new_cost)) queue(next, record);
        } else {
          sift_up(record.slot, Entry{new_cost, next});
        }
      }
    } else if (new_cost == record.cost) {
      offer_again(record, next, current, cost);
    }
  };
  std::size_t taken = 0;
  for (;;) {
    if constexpr (kBuckets) {
      if (buckets_.empty()) break;
    } else {
      if (heap_.empty()) break;
    }
    // Inside the region every node that can still offer a goal a cost is one still to take,
    // at the queue's least cost or more, with its hops listed by the region: a goal none of them
    // can lower has its route. Every node of that route left the queue, and every offer of the
    // same cost was seen (see ordered()). Checked once a step in all: any step is as exact.
    if (mode == Mode::Bounded &&
        ++taken >= (nearest_ ? open_goals_.size() / 8 + 1 : open_goals_.size())) {
      taken = 0;
      double least;
      if constexpr (kBuckets) {
        least = buckets_.least();
      } else {
        least = heap_.front().cost;
      }
      for (std::size_t i = 0; i < open_goals_.size();) {
        if (!settled(goals_[open_goals_[i]], least)) {
          ++i;
        } else if (!answer(i)) {
          return false;
        }
      }
      if (open_goals_.empty()) return true;
      if (nearest_ && (best_tied_ || nearest_known(least))) return !best_tied_;
    }
    NodeId current;
    NodeId next = kNoNode;
    if constexpr (kBuckets) {
      current = buckets_.pop([this](NodeId node) { return records_[node].slot == kTaken; });
      if (current == BucketQueue::kEmpty) break;
      records_[current].slot = kTaken;
      next = buckets_.peek();
      if (next == BucketQueue::kEmpty) next = kNoNode;
    } else {
      current = pop().node;
      if (!heap_.empty()) next = heap_.front().node;
    }
    ++stats_.taken;
    if constexpr (kBuckets) ++stats_.bucketed;
    // Most often the next node taken: its hops are fetched while this one's are walked.
    if (next != kNoNode) {
      const std::uint32_t hops = hops_of(next);
      if (hops < HopCache::kInPlace) {
        __builtin_prefetch((hops & kRegionCopy) != 0 ? region_->hops().block(hops & ~kRegionCopy)
                                                     : hops_.block(hops));
      }
    }
    if (is_goal_[current]) {
      // A goal answered before it was taken is no longer open.
      const auto open = std::find(open_goals_.begin(), open_goals_.end(), goal_index(current));
      if (open != open_goals_.end()) {
        if (!answer(static_cast<std::size_t>(open - open_goals_.begin()))) return false;
        if (open_goals_.empty()) return true;
      }
    }
    const double cost = records_[current].cost;
    const auto visit_relay = [&](NodeId dest, double hop_cost) {
      relax(current, cost, dest, hop_cost, std::true_type{});
    };
    const auto visit_sink = [&](NodeId dest, double hop_cost) {
      relax(current, cost, dest, hop_cost, std::false_type{});
    };
    const auto visit = [&](NodeId dest, double hop_cost) {
      relax(current, cost, dest, hop_cost, nullptr);
    };
    // A node without hops is never on a route but as a goal: in the region only the nodes
    // with a hop to such a goal, and the start (which may lie outside it), offer it a cost.
    const bool sinks = mode != Mode::Bounded || feeds_goal_[current] || current == start;
    const std::uint32_t in_region = region_ ? region_->copy_of(current) : SearchRegion::kOutside;
    if (in_region != SearchRegion::kOutside) {
      region_->hops().visit_relays(in_region, visit_relay);
      if (sinks) region_->hops().visit_sinks(in_region, visit_sink);
    } else {
      // Starts are many and mostly expanded once each: they are walked in place.
      std::uint32_t copy = copy_of(current);
      if (copy == HopCache::kNotCopied && current != start && hops_.has_room()) {
        copy = hops_.copy(current);
        if (current >= copies_.size())
          copies_.resize(current + std::size_t{1}, HopCache::kNotCopied);
        copies_[current] = copy;
      }
      if (copy < HopCache::kInPlace) {
        hops_.visit_relays(copy, visit_relay);
        if (sinks) hops_.visit_sinks(copy, visit_sink);
      } else if (copy == HopCache::kRefused || !hops_.visit_in_place(current, visit)) {
        return false;
      }
    }
    if (declined) return false;
  }
  return true;
}

bool IndexedSearch::nearest_from(NodeId start, std::span<const NodeId> goals, NodeId& chosen,
                                 Route& route) {
  nearest_ = true;
  best_ = kNoRoute;
  best_tied_ = false;
  std::vector<Expected<Route, RouteFailure>>& answers = nearest_answers_;
  const bool answered = routes_from(start, goals, answers) && !best_tied_;
  nearest_ = false;
  if (!answered) return false;
  chosen = best_ == kNoRoute ? kNoNode : goals_[best_].node;
  if (best_ != kNoRoute) route = routes_[goals_[best_].route];
  return true;
}

void IndexedSearch::mark_feeders() {
  // A batch asks the same goals from start after start (the nearest of a set, say): their
  // marks stay from one search to the next.
  const bool same = fed_region_ == region_ && fed_goals_.size() == goals_.size() &&
                    std::equal(goals_.begin(), goals_.end(), fed_goals_.begin(),
                               [](const Goal& goal, NodeId node) { return goal.node == node; });
  if (same) return;
  for (const NodeId node : feeders_)
    feeds_goal_[node] = false;
  feeders_.clear();
  fed_goals_.clear();
  fed_region_ = nullptr;
  for (const Goal& goal : goals_) {
    fed_goals_.push_back(goal.node);
    if (hops_.has_hops(goal.node)) continue;
    for (std::uint32_t in = goal.in; in != region_->in_end(goal.node); ++in) {
      feeders_.push_back(region_->in_hop(in).from);  // listed first, so a mark is never lost
      feeds_goal_[region_->in_hop(in).from] = true;
    }
  }
  fed_region_ = region_;
}

bool IndexedSearch::routes_from(NodeId start, std::span<const NodeId> goals,
                                std::vector<Expected<Route, RouteFailure>>& answers) {
  bool answered = false;
  Mode mode = Mode::Plain;
  goals_.clear();
  open_goals_.clear();
  try {
    prepare();
    for (const NodeId goal : goals) {
      if (goal == kNoNode || is_goal_[goal]) continue;
      is_goal_[goal] = true;
      open_goals_.push_back(static_cast<std::uint32_t>(goals_.size()));
      goals_.push_back(Goal{goal, kNoRoute, 0});
    }
    // Few goals are found by a walk of goals_, many by a search of them sorted.
    goals_by_node_.clear();
    if (goals_.size() > 8) {
      for (std::uint32_t i = 0; i < goals_.size(); ++i)
        goals_by_node_.emplace_back(goals_[i].node, i);
      std::sort(goals_by_node_.begin(), goals_by_node_.end());
    }
    mode = choose_mode(start);
    const GoalPotential* potential = mode == Mode::Bounded && goals_.size() == 1 && !nearest_
                                         ? potential_for(goals_[0].node)
                                         : nullptr;
    if (potential != nullptr) {
      answered = search_toward(start, *potential);
      stats_.aimed += answered ? 1 : 0;
    } else if (mode == Mode::Bounded) {
      for (Goal& goal : goals_)
        goal.in = region_->in_begin(goal.node);
      mark_feeders();
    }
    if (potential == nullptr) answered = search(start, mode);
    if (answered && !nearest_) {
      answers.clear();
      answers.reserve(goals.size());
      for (const NodeId goal : goals) {
        const std::uint32_t route = goal == kNoNode ? kNoRoute : goals_[goal_index(goal)].route;
        if (route == kNoRoute) {
          answers.emplace_back(unexpected(RouteFailure::no_route()));
        } else {
          answers.emplace_back(routes_[route]);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    answered = false;  // the array-heap search answers, out of memory or not
  } catch (const NetworkDamage&) {
    answered = false;  // the array-heap search names the damage it meets first
  }
  for (const Goal& goal : goals_)
    is_goal_[goal.node] = false;
  ++(answered ? stats_.answered : stats_.declined);
  stats_.bounded += answered && mode == Mode::Bounded ? 1 : 0;
  return answered;
}

}  // namespace orvane
