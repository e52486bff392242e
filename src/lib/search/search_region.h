#pragma once
// A region of a network, shared read-only by every searcher of the network once one has grown
// it: every hop leaving its nodes leads into it or to a node without hops, each node's hops are
// copied with their costs worked out, and the region's hops are listed again by destination,
// cheapest first. A search from a start whose hops all lead into the region knows every node it
// can still take and every hop it can still add, so it can answer a goal before taking it.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "network/network_view.h"
#include "orvane/network.h"
#include "search/bucket_queue.h"
#include "search/hop_cache.h"

namespace orvane {

class SearchRegion {
 public:
  struct InHop {
    double cost;
    NodeId from;
  };
  static constexpr std::uint32_t kOutside = 0xFFFFFFFFu;
  static constexpr std::uint32_t kWaiting = 0xFFFFFFFEu;  // while it grows: reached, not copied
  // 256 MiB of copies at most, shared by every searcher of the network.
  static constexpr std::size_t kMostHops = std::size_t{1} << 24;

  // `base`'s nodes, and every node with hops that the hops of `start` lead to, and theirs,
  // and so on; or none where a node's hops cannot be copied (a cost below zero or NaN, or too
  // many) or the copies would pass kMostHops. Throws std::bad_alloc and NetworkDamage.
  static std::shared_ptr<const SearchRegion> grow(NetworkView network, NodeId start,
                                                  const SearchRegion* base);

  // Where the copy of `node`'s hops lies in hops(), or kOutside.
  std::uint32_t copy_of(NodeId node) const noexcept {
    return node < at_.size() ? at_[node] : kOutside;
  }
  const HopCache& hops() const noexcept { return hops_; }
  // Whether every hop of `start` leads into the region or to a node without hops. Throws
  // NetworkDamage.
  bool holds_start(NodeId start) const;
  // The region's hops into `node`, cheapest first: in_hops()[in_begin(node), in_end(node)).
  std::uint32_t in_begin(NodeId node) const noexcept {
    return std::size_t{node} + 1 < in_first_.size() ? in_first_[node] : 0;
  }
  std::uint32_t in_end(NodeId node) const noexcept {
    return std::size_t{node} + 1 < in_first_.size() ? in_first_[node + 1] : 0;
  }
  const InHop& in_hop(std::uint32_t at) const noexcept { return in_hops_[at]; }
  // Every node the region holds, and every node its hops reach, is below this.
  std::size_t node_bound() const noexcept { return std::max(at_.size(), in_first_.size()); }
  // The width of a BucketQueue's buckets for searches in the region, at most half of its least
  // hop, and how many buckets span its most costly hop; 0 where buckets cannot be used.
  double bucket_width() const noexcept { return bucket_width_; }
  std::size_t bucket_count() const noexcept { return bucket_count_; }

 private:
  explicit SearchRegion(NetworkView network) : network_(network), hops_(network) {}
  void set_bucket_width(double least_hop, double most_hop);

  NetworkView network_;
  HopCache hops_;
  std::vector<std::uint32_t> at_;  // per node up to the highest in the region
  std::vector<NodeId> nodes_;
  std::vector<std::uint32_t> in_first_;  // per node up to the highest its hops reach, and one more
  std::vector<InHop> in_hops_;
  double bucket_width_ = 0;
  std::size_t bucket_count_ = 0;
};

// What the searchers of one network share: the region, once one of them has grown it.
struct Network::SearchShare {
  // At most this many regions are grown over a network's life, each from the one before: a
  // constellation of several shells that no laser link joins needs one for each shell its
  // starts see first.
  static constexpr std::size_t kMostBuilds = 16;

  std::mutex mutex;
  std::shared_ptr<const SearchRegion> region;
  bool building = false;
  std::size_t builds = 0;
};

}  // namespace orvane
