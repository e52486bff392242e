#include "search/search_region.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "network/network_data.h"

namespace orvane {

Network::SearchShare& Network::search_share() const {
  std::call_once(data_->share_once, [this] { data_->share = std::make_shared<SearchShare>(); });
  return *data_->share;
}

std::shared_ptr<const SearchRegion> SearchRegion::grow(NetworkView network, NodeId start,
                                                       const SearchRegion* base) {
  std::shared_ptr<SearchRegion> region(new SearchRegion(network));
  // Sized as it grows, to the highest node it holds: the region of a constellation is its
  // satellites and gateways, numbered before a million terminals.
  const auto mark = [&](NodeId node) -> std::uint32_t& {
    if (node >= region->at_.size()) {
      region->at_.resize(std::max<std::size_t>(std::size_t{node} + 1, 2 * region->at_.size()),
                         kOutside);
    }
    return region->at_[node];
  };
  if (base != nullptr) {
    for (const NodeId node : base->nodes_) {
      mark(node) = region->hops_.copy_from(base->hops_, base->at_[node]);
      region->nodes_.push_back(node);
    }
  }
  // Every node the start's hops reach, and every node theirs reach, but those without hops: a
  // walk, not a search, as which nodes are in it is a matter of hops, not of costs.
  std::vector<NodeId> waiting;
  const auto reach = [&](NodeId node) {
    if (!region->hops_.has_hops(node)) return;
    std::uint32_t& at = mark(node);
    if (at != kOutside) return;
    at = kWaiting;
    waiting.push_back(node);
  };
  network.for_each_hop(start, [&](const Hop& hop) { reach(hop.dest); });
  while (!waiting.empty()) {
    const NodeId node = waiting.back();
    waiting.pop_back();
    // A region past kMostHops copies is not worth its memory: searches go on without one.
    if (region->hops_.size() > kMostHops) return nullptr;
    const std::uint32_t at = region->hops_.copy(node);
    if (at >= HopCache::kInPlace) return nullptr;  // a cost below zero or NaN, or too many hops
    mark(node) = at;
    region->nodes_.push_back(node);
    region->hops_.visit_copy(at, [&](NodeId next, double) { reach(next); });
  }
  // The hops again by destination: counted, placed, then each destination's sorted by cost.
  NodeId most_dest = 0;
  double least_hop = std::numeric_limits<double>::infinity(), most_hop = 0;
  for (const NodeId node : region->nodes_) {
    region->hops_.visit_copy(region->at_[node], [&](NodeId next, double cost) {
      most_dest = std::max(most_dest, next);
      least_hop = std::min(least_hop, cost);
      most_hop = std::max(most_hop, cost);
    });
  }
  region->set_bucket_width(least_hop, most_hop);
  std::vector<std::uint32_t>& first = region->in_first_;
  first.assign(std::size_t{most_dest} + 2, 0);
  const std::size_t dests = first.size() - 1;
  for (const NodeId node : region->nodes_) {
    region->hops_.visit_copy(region->at_[node], [&](NodeId next, double) { ++first[next + 1]; });
  }
  for (std::size_t node = 0; node < dests; ++node)
    first[node + 1] += first[node];
  region->in_hops_.resize(first.back());
  std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
  for (const NodeId node : region->nodes_) {
    region->hops_.visit_copy(region->at_[node], [&](NodeId next, double cost) {
      region->in_hops_[fill[next]++] = InHop{cost, node};
    });
  }
  for (std::size_t node = 0; node < dests; ++node) {
    if (first[node + 1] - first[node] < 2) continue;
    std::sort(region->in_hops_.begin() + first[node], region->in_hops_.begin() + first[node + 1],
              [](const InHop& a, const InHop& b) { return a.cost < b.cost; });
  }
  return region;
}

void SearchRegion::set_bucket_width(double least_hop, double most_hop) {
  // A little under the least hop, so that no node taken from a bucket can lower another of the
  // same bucket even with every rounding against it (see BucketQueue); none where a hop is
  // free, infinite, or so far beyond the least that the ring would not be worth its memory.
  const double width = least_hop * (1 - 1.0 / 1024);
  if (!(width >= std::numeric_limits<double>::min()) || !std::isfinite(width) ||
      !std::isfinite(most_hop) || !std::isfinite(1 / width) ||
      most_hop / width > double{BucketQueue::kMostBuckets - 2}) {
    return;
  }
  bucket_width_ = width;
  bucket_count_ = std::size_t{1};
  while (double(bucket_count_) < most_hop / width + 2)
    bucket_count_ *= 2;
}

bool SearchRegion::holds_start(NodeId start) const {
  bool held = true;
  network_.for_each_hop(start, [&](const Hop& hop) {
    held &= copy_of(hop.dest) != kOutside || !hops_.has_hops(hop.dest);
  });
  return held;
}

}  // namespace orvane
