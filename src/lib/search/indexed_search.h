#pragma once
// The fast search: Dijkstra's algorithm over a network without negative costs, with a 4-ary
// heap that lowers a node's entry in place, nodes without hops kept out of the queue unless
// they are goals, and hops read from copies with their costs worked out: the network's shared
// SearchRegion, inside which it answers a goal as soon as nothing left can lower it, or the
// thread's HopCache. It gives the array-heap search's answers, ties included, or declines to
// answer, and the caller runs that search instead.
//
// Why its answers are the array heap's: without costs below zero, both searches take nodes in
// order of cost, and differ only in the order they take nodes of equal cost. A node's parent is
// the first taken of the nodes that offer its lowest cost, and a route is its chain of parents.
// So the order among equal costs can change an answer only where two nodes of equal cost offer
// one node the same cost: this search notes such a node, and declines a route through it, or
// through a hop that adds nothing (whose node may be offered its cost by a node of the goal's
// cost, taken after the goal here), or where a hop it would add costs less than zero or NaN. A
// goal answered before it is taken has every node of its route taken below the cost of the
// queue, and every offer of the same cost seen. A node without hops that is not a goal is never
// on a route, so its parent is free to differ and it needs no entry. Costs and sums are the same
// IEEE additions in the same order, so equal routes have equal costs.
//
// Inside a region whose every hop costs more than a bucket's width (the start's, taken first
// and alone, aside), the queue is a BucketQueue: nodes leave bucket by bucket, in any
// order within one. A node taken from a bucket cannot offer another of its bucket its cost or
// less, so costs are final as before, and every node offering a node its final cost left an
// earlier bucket. Of those, the array heap took the cheapest first: here a node of lower cost
// that offers the same cost takes over as parent, and two of equal cost make the node
// ambiguous, as above.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/expected.h"
#include "network/network_view.h"
#include "orvane/search.h"
#include "search/bucket_queue.h"
#include "search/goal_potential.h"
#include "search/hop_cache.h"
#include "search/search_region.h"

namespace orvane {

class IndexedSearch {
 public:
  struct Stats {
    std::uint64_t answered = 0;  // searches this search answered
    std::uint64_t declined = 0;  // searches it handed back to the array-heap search
    std::uint64_t bounded = 0;   // searches answered inside the shared region
    std::uint64_t taken = 0;     // nodes taken from the queue, over all searches
    std::uint64_t bucketed = 0;  // of them, nodes taken from the BucketQueue
    std::uint64_t aimed = 0;     // searches answered toward one goal with a GoalPotential
  };

  // `share` is what the searches of the network share, its region above all. REQUIRES: the
  // memory behind `network` and `share` outlive this.
  IndexedSearch(NetworkView network, Network::SearchShare& share) noexcept
      : network_(network), share_(share), hops_(network) {}
  IndexedSearch(const IndexedSearch&) = delete;
  IndexedSearch& operator=(const IndexedSearch&) = delete;

  // One search from `start` for every goal of `goals` (kNoNode for a goal no node bears, which
  // is answered NoRoute): on true, answers[i] is exactly what the array-heap search answers
  // for goals[i] over a network without negative costs. On false nothing is answered: the
  // search saw a tie it cannot order, a hop below zero or NaN, damage, or ran out of memory.
  // REQUIRES: start is a node of the network; at least one goal is a node.
  bool routes_from(NodeId start, std::span<const NodeId> goals,
                   std::vector<Expected<Route, RouteFailure>>& answers);

  // One search from `start` for the first of `goals` the array-heap search takes: on true,
  // `chosen` is that goal's node and `route` its route, or `chosen` is kNoNode where the search
  // runs out first. Inside a region only (false elsewhere), and false where two goals tie for
  // the least cost, or as routes_from declines.
  bool nearest_from(NodeId start, std::span<const NodeId> goals, NodeId& chosen, Route& route);

  const Stats& stats() const noexcept { return stats_; }

 private:
  static constexpr NodeId kUnreached = kNoNode - 1;
  static constexpr std::uint32_t kTaken = 0xFFFFFFFFu;  // left the queue; its cost is final
  static constexpr std::uint32_t kQueued = 0;           // in a BucketQueue, which keeps no slots
  static constexpr std::uint32_t kIdle = 0xFFFFFFFEu;   // reached, on no route: no entry
  static constexpr std::uint32_t kNoRoute = 0xFFFFFFFFu;

  // What relaxing a hop reads of a node, 16 bytes: four to a cache line.
  struct Record {
    double cost;
    NodeId parent;       // kUnreached where this search did not reach
    std::uint32_t slot;  // its place in the heap (kQueued in buckets), or kTaken, or kIdle
  };
  struct Entry {
    double cost;
    NodeId node;
  };
  struct Goal {
    NodeId node;
    std::uint32_t route;  // index into routes_ once taken, else kNoRoute
    std::uint32_t in;     // the first of its hops in whose node may not have been taken yet
  };

  enum class Mode {
    Plain,    // stops once every goal is taken
    Bounded,  // inside the region: also answers a goal no node left to take could lower
  };

  // Runs the search; false where it declines. Throws std::bad_alloc and NetworkDamage.
  bool search(NodeId start, Mode mode);
  // The bounds toward `goal` of the region in use, built once the goal has been asked alone
  // kAsksBeforeAiming times in a row; none before. Throws std::bad_alloc.
  const GoalPotential* potential_for(NodeId goal);
  // One search from `start` toward the potential's goal, taking nodes in order of cost plus
  // bound: an A* search, exact by the argument in search_toward, or declined.
  bool search_toward(NodeId start, const GoalPotential& potential);
  // The search with the region's BucketQueue where kBuckets, else with the heap.
  template <bool kBuckets>
  bool search_with(NodeId start, Mode mode);
  // Picks the mode of a search from `start`: inside the network's region as it is now, or as
  // this searcher grows it to hold the start. Throws NetworkDamage.
  Mode choose_mode(NodeId start);
  // Where the hops of `node` lie: its copy in the region (kRegionCopy set), its copy here, or a
  // HopCache marker.
  std::uint32_t hops_of(NodeId node) const noexcept;
  // Where this thread's copy of the hops of `node` lies, or a HopCache marker.
  std::uint32_t copy_of(NodeId node) const noexcept {
    return node < copies_.size() ? copies_[node] : HopCache::kNotCopied;
  }
  // The index in goals_ of `node`. REQUIRES: is_goal_[node].
  std::uint32_t goal_index(NodeId node) const noexcept;
  // Whether no node left to take can offer the goal less than or as much as its cost now.
  bool settled(Goal& goal, double cost) const noexcept;
  // For nearest_from: whether the cheapest goal answered so far is cheaper than any goal still
  // open can be, with no node left to take below `least`.
  bool nearest_known(double least);
  // Answers open goal open_goals_[open] with its route as it stands; false where the array
  // heap's order could have given another.
  bool answer(std::size_t open);
  void prepare();
  // Marks in feeds_goal_ the nodes of the region with a hop to a goal of goals_ without hops
  // of its own, unless they are marked for these goals already. Throws std::bad_alloc.
  void mark_feeders();
  void push(NodeId node, const Record& record);
  Entry pop() noexcept;
  // Puts `entry` at `slot` of the heap and notes the slot in its node's record.
  void place(std::size_t slot, const Entry& entry) noexcept;
  void sift_up(std::size_t slot, Entry entry) noexcept;
  void sift_down(std::size_t slot, Entry entry) noexcept;
  // Whether the route to `goal` is the one the array heap's order gives: none of its nodes
  // had two parents to choose from, and each of its hops adds to the cost.
  bool ordered(NodeId goal) const noexcept;
  // `node`, not reached before by this search, is reached from `from` (kNoNode: it is the
  // start) at `cost`; prepare() resets it for the next search.
  void reach(Record& record, NodeId node, NodeId from, double cost) {
    record.cost = cost;
    record.parent = from;
    reached_.push_back(node);
  }
  // `from`, at `cost`, offers `node` (whose record is `record`) the cost it has already.
  void offer_again(Record& record, NodeId node, NodeId from, double cost);
  Route route_to(NodeId goal) const;

  NetworkView network_;
  Network::SearchShare& share_;
  // The region this searcher uses, the network's as it was when taken: kept alive by this.
  std::shared_ptr<const SearchRegion> region_;
  HopCache hops_;  // this thread's copies of the hops of nodes outside the region
  std::vector<std::uint32_t> copies_;  // per node up to the last copied: where its copy lies
  std::vector<Record> records_;
  std::vector<NodeId> reached_;
  std::vector<bool> ambiguous_;  // per node: offered its cost by two nodes of equal cost
  std::vector<NodeId> ambiguous_nodes_;
  std::vector<Entry> heap_;
  BucketQueue buckets_;
  std::vector<Goal> goals_;
  std::vector<bool> is_goal_;                                    // per node
  std::vector<std::pair<NodeId, std::uint32_t>> goals_by_node_;  // sorted, where goals are many
  std::vector<std::uint32_t> open_goals_;  // indices into goals_ of goals not yet answered
  // In the region, the nodes with a hop to a goal without hops of its own.
  std::vector<bool> feeds_goal_;
  std::vector<NodeId> feeders_;
  // The goals and the region feeds_goal_ was marked for, by mark_feeders.
  std::vector<NodeId> fed_goals_;
  std::shared_ptr<const SearchRegion> fed_region_;
  std::vector<Route> routes_;
  // For nearest_from: the index in goals_ of the cheapest goal answered, and whether another
  // answered costs as much.
  bool nearest_ = false;
  std::uint32_t best_ = kNoRoute;
  bool best_tied_ = false;
  std::vector<Expected<Route, RouteFailure>> nearest_answers_;
  static constexpr unsigned kAsksBeforeAiming = 3;
  std::shared_ptr<const GoalPotential> potential_;
  NodeId lone_goal_ = 0xFFFFFFFFu;
  unsigned lone_asks_ = 0;
  Stats stats_;
};

}  // namespace orvane
