#pragma once
// One thread's copy of the hops its searches expand, laid out for the search: each node's hops
// in recording order, side by side, with their costs worked out once. Walking the network's own
// columns costs a division per hop and a check per index; a node copied here pays both once per
// thread, on its first expansion. Bounded: past kMostCachedHops hops, nodes are walked in place.

#include <cstdint>
#include <vector>

#include "network/network_view.h"

namespace orvane {

// A node's copy is a first slot that counts its hops, then the hops to nodes that have hops of
// their own, then those to nodes without: a search that wants no route to the latter skips
// them. Each part keeps recording order, which is all a search needs: the order matters only
// among hops to one node, and those are all in one part.
struct CachedHop {
  double cost;
  NodeId dest;          // in a first slot: how many hops to nodes without hops follow the rest
  std::uint32_t count;  // in a first slot: how many hops to nodes with hops follow it
};

class HopCache {
 public:
  // 32 MiB of copies a thread at most, whatever the network.
  static constexpr std::size_t kMostCachedHops = std::size_t{1} << 21;
  // What copy() gives where it copies nothing.
  static constexpr std::uint32_t kNotCopied = 0xFFFFFFFFu;  // not yet asked, or no room left
  static constexpr std::uint32_t kRefused = 0xFFFFFFFEu;    // a hop below zero or NaN
  static constexpr std::uint32_t kInPlace = 0xFFFFFFFDu;    // too many hops to copy

  explicit HopCache(NetworkView network) noexcept : network_(network) {}

  // Copies the hops of `node`, checking every index as NetworkView::for_each_hop does, and
  // returns where they start, or one of the markers above. Throws NetworkDamage and
  // std::bad_alloc; a failed copy is undone. REQUIRES: node < network's size.
  std::uint32_t copy(NodeId node);

  // Copies the copy at `at` of another cache, as copy() made it there, and returns where it
  // starts here. Throws std::bad_alloc. REQUIRES: at came from other.copy().
  std::uint32_t copy_from(const HopCache& other, std::uint32_t at);

  // The first slot of a copy, for a prefetch. REQUIRES: at came from copy().
  const CachedHop* block(std::uint32_t at) const noexcept { return &slots_[at]; }

  // Calls visit(dest, cost) for each hop of the copy at `at` to a node with hops (relays) or to
  // one without (sinks), or for each hop of the copy (both), in recording order for each dest.
  template <typename Visit>
  void visit_relays(std::uint32_t at, Visit&& visit) const {
    const CachedHop* hop = &slots_[at];
    const CachedHop* const end = hop + 1 + hop->count;
    for (++hop; hop != end; ++hop)
      visit(hop->dest, hop->cost);
  }
  template <typename Visit>
  void visit_sinks(std::uint32_t at, Visit&& visit) const {
    const CachedHop* hop = &slots_[at] + 1 + slots_[at].count;
    const CachedHop* const end = hop + slots_[at].dest;
    for (; hop != end; ++hop)
      visit(hop->dest, hop->cost);
  }
  template <typename Visit>
  void visit_copy(std::uint32_t at, Visit&& visit) const {
    visit_relays(at, visit);
    visit_sinks(at, visit);
  }

  // The same over the network's own columns; false, visiting nothing, where a hop costs less
  // than zero or NaN. Throws NetworkDamage.
  template <typename Visit>
  bool visit_in_place(NodeId node, Visit&& visit) const {
    // Checked whole before any is visited: a refused node must leave the search untouched.
    bool ok = true;
    network_.for_each_hop(node, [&](const Hop& hop) { ok &= addable(hop.cost); });
    if (!ok) return false;
    network_.for_each_hop(node, [&](const Hop& hop) { visit(hop.dest, hop.cost); });
    return true;
  }

  bool has_room() const noexcept { return slots_.size() < kMostCachedHops; }
  // How many slots the copies take.
  std::size_t size() const noexcept { return slots_.size(); }
  // Whether `node` may have a hop, without walking them (NetworkView::has_hops): a node said
  // to have hops that has none is only searched as if it might.
  // Throws NetworkDamage.
  bool has_hops(NodeId node) const { return network_.has_hops(node); }

 private:
  // A cost the search may add: not below zero (-0 is zero) and not NaN.
  static bool addable(double cost) noexcept { return cost >= 0; }

  NetworkView network_;
  std::vector<CachedHop> slots_;
  std::vector<CachedHop> sinks_;  // a copy's hops to sinks, until its relays are in
};

}  // namespace orvane
