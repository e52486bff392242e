#include "search/hop_cache.h"

namespace orvane {

std::uint32_t HopCache::copy(NodeId node) {
  const std::size_t first = slots_.size();
  try {
    slots_.push_back(CachedHop{0.0, 0, 0});
    sinks_.clear();
    bool ok = true;
    bool too_many = false;
    network_.for_each_hop(node, [&](const Hop& hop) {
      ok &= addable(hop.cost);
      // One node of millions of hops is walked in place rather than copied whole.
      too_many |= slots_.size() + sinks_.size() - first > kMostCachedHops;
      if (too_many) return;
      (has_hops(hop.dest) ? slots_ : sinks_).push_back(CachedHop{hop.cost, hop.dest, 0});
    });
    if (!ok || too_many) {
      slots_.resize(first);
      return ok ? kInPlace : kRefused;
    }
    slots_[first].count = static_cast<std::uint32_t>(slots_.size() - first - 1);
    slots_[first].dest = static_cast<NodeId>(sinks_.size());
    slots_.insert(slots_.end(), sinks_.begin(), sinks_.end());
  } catch (...) {
    slots_.resize(first);  // a node is copied whole or not at all
    throw;
  }
  return static_cast<std::uint32_t>(first);
}

std::uint32_t HopCache::copy_from(const HopCache& other, std::uint32_t at) {
  const std::size_t first = slots_.size();
  const CachedHop* const from = &other.slots_[at];
  slots_.insert(slots_.end(), from, from + 1 + from->count + from->dest);
  return static_cast<std::uint32_t>(first);
}

}  // namespace orvane
