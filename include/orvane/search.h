#pragma once
// Routes over a Network: the cheapest route by fixed rules (ties broken by the order hops were
// recorded and by the queue's array-heap discipline, never by chance), one goal at a time or
// many goals in one search.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/expected.h"
#include "orvane/image.h"
#include "orvane/network.h"

namespace orvane {

// A route as node ids, the start first and the goal last, and its total cost: its hop costs
// added one by one to +0.0, from the start on.
struct Route {
  std::vector<NodeId> nodes;
  double cost = 0.0;
  std::size_t hops() const noexcept { return nodes.size() - 1; }
};

// Why the search ended without a route; each kind is built by its constructor with its data.
class RouteFailure {
 public:
  enum class Kind : unsigned char {
    NoRoute,
    FallingCycle,
    TooLong,
    OutOfMemory,
    UnknownStart,
    UnknownGoal,
    Damaged,
  };
  // Every node reachable from the start was expanded without taking the goal.
  struct NoRoute {
    friend bool operator==(const NoRoute&, const NoRoute&) = default;
  };
  // A hop was about to lower the cost of `node`, which is on the route that reaches the hop:
  // the cycle through the node lowered its cost, so a cheapest route would pass it twice.
  struct FallingCycle {
    NodeId node;
    friend bool operator==(const FallingCycle&, const FallingCycle&) = default;
  };
  // Negative ranges made the nodes' costs fall again and again until the search passed its
  // step limit: `steps` expansions and hops looked at, of which `expansions` expansions.
  struct TooLong {
    std::uint64_t steps;
    std::uint64_t expansions;
    friend bool operator==(const TooLong&, const TooLong&) = default;
  };
  // A request for `requested` bytes failed.
  struct OutOfMemory {
    std::size_t requested;
    friend bool operator==(const OutOfMemory&, const OutOfMemory&) = default;
  };
  // No node bears the start's name: nothing was searched.
  struct UnknownStart {
    friend bool operator==(const UnknownStart&, const UnknownStart&) = default;
  };
  // No node bears the goal's name, and the search from the start ran out without failing.
  struct UnknownGoal {
    friend bool operator==(const UnknownGoal&, const UnknownGoal&) = default;
  };
  // The network was opened from an image, and the search read a part of it that breaks
  // `check` at byte `offset` of the file (opening checks only the frame; verify_image checks
  // all). Nothing the search found before is trusted.
  struct Damaged {
    ImageError::Check check;
    std::uint64_t offset;
    friend bool operator==(const Damaged&, const Damaged&) = default;
  };
  using Detail =
      std::variant<NoRoute, FallingCycle, TooLong, OutOfMemory, UnknownStart, UnknownGoal, Damaged>;

  static RouteFailure no_route() noexcept { return RouteFailure(NoRoute{}); }
  static RouteFailure falling_cycle(NodeId node) noexcept {
    return RouteFailure(FallingCycle{node});
  }
  static RouteFailure too_long(std::uint64_t steps, std::uint64_t expansions) noexcept {
    return RouteFailure(TooLong{steps, expansions});
  }
  static RouteFailure out_of_memory(std::size_t requested) noexcept {
    return RouteFailure(OutOfMemory{requested});
  }
  static RouteFailure unknown_start() noexcept { return RouteFailure(UnknownStart{}); }
  static RouteFailure unknown_goal() noexcept { return RouteFailure(UnknownGoal{}); }
  static RouteFailure damaged(ImageError::Check check, std::uint64_t offset) noexcept {
    return RouteFailure(Damaged{check, offset});
  }

  Kind kind() const noexcept { return static_cast<Kind>(detail_.index()); }
  const Detail& detail() const noexcept { return detail_; }
  friend bool operator==(const RouteFailure&, const RouteFailure&) = default;

 private:
  explicit RouteFailure(Detail detail) noexcept : detail_(detail) {}
  Detail detail_;
};

// The line a user reads for the failure of the route from `start` to `goal` over `network`, as
// the command line writes it after "orvane: ". A missing route adds, for each file, how many
// rows recorded a hop and how many only created nodes, and the rule that decides it; for a
// network with parts taken out, a line more that says what was taken out. Damage is
// the image's diagnostic, as describe(ImageError) gives it, and the search that met it.
std::string describe(const RouteFailure& failure, const Network& network, std::string_view start,
                     std::string_view goal);

// How a Searcher's searches ran, for tests and measurements; no answer depends on it. Over a
// network without negative ranges a search runs an indexed queue that gives the array heap's
// answers or declines (where two nodes of equal cost offer a third the same cost, say); a
// declined search is redone with the array heap, which also runs every search where negative
// ranges exist.
struct SearchStats {
  std::uint64_t fast = 0;        // answered by the indexed queue
  std::uint64_t redone = 0;      // declined by it and redone with the array heap
  std::uint64_t array_heap = 0;  // run with the array heap alone
  std::uint64_t bounded = 0;     // of the fast: answered before taking every goal, by a bound
  std::uint64_t bucketed = 0;    // of the bounded: nodes taken from cost buckets, not a heap
  std::uint64_t aimed = 0;       // of the fast: answered by a search aimed at a goal asked often
  std::uint64_t taken = 0;       // nodes the indexed queue took, over all its searches
};

// The goal of a set that a search takes first, and its route.
struct NearestRoute {
  std::size_t goal;  // the first index of the goals that names it
  Route route;
};

struct SearchOptions {
  // Every search with the array heap: the reference the fast search is tested against.
  bool array_heap_only = false;
};

// The scratch space of searches over one network (a record per node, the queue), kept from one
// search to the next: one Searcher per thread, any number over one Network at once. A search
// resets only the records the one before it reached, so a batch of small searches never pays
// for the whole network.
class Searcher {
 public:
  explicit Searcher(Network network, SearchOptions options = {});
  ~Searcher();
  Searcher(Searcher&&) noexcept;
  Searcher& operator=(Searcher&&) noexcept;

  // The cheapest route from the node named `start` to the node named `goal` (names compared
  // byte for byte), taken the moment an entry of the goal leaves the queue. Negative ranges
  // may make it fail: a cycle that lowered a node's cost (FallingCycle), or more than
  // 8 x (nodes + hops + 1) + 2^22 steps (TooLong). Over an image, a damaged part met on the
  // way, the start's and goal's lookups and the route's names included, is Damaged.
  Expected<Route, RouteFailure> route(std::string_view start, std::string_view goal);

  // One search from `start` for all of `goals`: answer i is exactly route(start, goals[i]),
  // each taken at the moment that search would have stopped for it. The search stops once
  // every goal is answered, or where a lone search would have failed.
  std::vector<Expected<Route, RouteFailure>> routes_from(
      std::string_view start, const std::vector<std::string_view>& goals);

  // One search from `start` that stops at the first of `goals` whose entry leaves the queue:
  // its route is exactly route(start, goals[goal]) (the search is the same until then, and
  // without negative ranges the cheapest of the set, ties as the search takes them). NoRoute
  // where the search runs out first (names no node bears are never taken), and the failure of
  // a search that fails first.
  Expected<NearestRoute, RouteFailure> nearest(std::string_view start,
                                               const std::vector<std::string_view>& goals);
  // The same for goals a batch looked up once: node ids, kNoNode for a name no node bears.
  // REQUIRES: each id is kNoNode or a node of the network.
  Expected<NearestRoute, RouteFailure> nearest(std::string_view start,
                                               std::span<const NodeId> goals);

  const Network& network() const noexcept { return network_; }
  SearchStats stats() const noexcept;

 private:
  struct Searches;
  std::vector<Expected<Route, RouteFailure>> search(NodeId start, std::span<const NodeId> goals);
  Network network_;
  std::unique_ptr<Searches> searches_;
};

}  // namespace orvane
