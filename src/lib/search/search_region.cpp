#include "search/search_region.h"

#include <algorithm>

#include "network/network_data.h"

namespace orvane {

Network::SearchShare& Network::search_share() const {
  std::call_once(data_->share_once, [this] { data_->share = std::make_shared<SearchShare>(); });
  return *data_->share;
}

std::shared_ptr<const SearchRegion> SearchRegion::build(NetworkView network,
                                                        std::span<const NodeId> nodes,
                                                        const SearchRegion* base) {
  std::shared_ptr<SearchRegion> region(new SearchRegion(network));
  region->at_.assign(network.size(), kOutside);
  const auto add = [&](NodeId node) {
    if (region->at_[node] != kOutside) return true;
    // A region past kMostHops copies is not worth its memory: searches go on without one.
    if (region->hops_.size() > kMostHops) return false;
    const std::uint32_t at = region->hops_.copy(node);
    if (at >= HopCache::kInPlace) return false;
    region->at_[node] = at;
    region->nodes_.push_back(node);
    return true;
  };
  for (const NodeId node : nodes) {
    if (!add(node)) return nullptr;
  }
  if (base != nullptr) {
    for (const NodeId node : base->nodes_) {
      if (!add(node)) return nullptr;
    }
  }
  // The hops again by destination: counted, placed, then each destination's sorted by cost.
  std::vector<std::uint32_t>& first = region->in_first_;
  first.assign(network.size() + 1, 0);
  for (const NodeId node : region->nodes_) {
    region->hops_.visit_copy(region->at_[node], [&](NodeId next, double) { ++first[next + 1]; });
  }
  for (std::size_t node = 0; node < network.size(); ++node)
    first[node + 1] += first[node];
  region->in_hops_.resize(first.back());
  std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
  for (const NodeId node : region->nodes_) {
    region->hops_.visit_copy(region->at_[node], [&](NodeId next, double cost) {
      region->in_hops_[fill[next]++] = InHop{cost, node};
    });
  }
  for (std::size_t node = 0; node < network.size(); ++node) {
    std::sort(region->in_hops_.begin() + first[node], region->in_hops_.begin() + first[node + 1],
              [](const InHop& a, const InHop& b) { return a.cost < b.cost; });
  }
  return region;
}

bool SearchRegion::holds_start(NodeId start) const {
  bool held = true;
  network_.for_each_hop(start, [&](const Hop& hop) {
    held &= at_[hop.dest] != kOutside || !hops_.has_hops(hop.dest);
  });
  return held;
}

}  // namespace orvane
