/*
 * Builds hashed sets of removed nodes and pairs, then answers reads by probing them. A walk asks
 * loss() about its source once and hands the answer to keeps() for each hop, which skips the pair
 * lookup unless a removed pair starts there.
 */
#include "network/hop_filter.h"

#include <bit>

#include "network/name_hash.h"

namespace orvane {
namespace {

// Drawn on first use and kept for the process, as a function-local static.
const NameHashKey& process_key() noexcept {
  static const NameHashKey key = draw_name_hash_key();
  return key;
}

}  // namespace

// The + 1 leaves an empty slot even when full, which ends every probe: count 3 gives bit_ceil(7) =
// 8 slots, count 0 gives 1. The mask needs that power of two.
IdSet::IdSet(std::size_t count)
    : slots_(std::bit_ceil(2 * count + 1), kEmpty),
      mask_(slots_.size() - 1),
      seed_(process_key().k0),
      multiplier_(process_key().k1 | 1) {}

bool IdSet::insert(std::uint64_t key) noexcept {
  std::size_t i = home(key);
  for (; slots_[i] != kEmpty; i = (i + 1) & mask_) {
    if (slots_[i] == key) return false;
  }
  slots_[i] = key;
  ++size_;
  return true;
}

// Sizes are upper bounds: keys repeated between the earlier filter and the new lists only leave
// slots spare.
HopFilter::HopFilter(const HopFilter* earlier, std::span<const NodeId> nodes,
                     std::span<const HopEnds> hops, std::size_t node_count)
    : nodes_((earlier != nullptr ? earlier->nodes_.size() : 0) + nodes.size()),
      sources_((earlier != nullptr ? earlier->sources_.size() : 0) + hops.size()),
      pairs_((earlier != nullptr ? earlier->pairs_.size() : 0) + hops.size()) {
  if (earlier != nullptr) {
    earlier->nodes_.for_each([this](std::uint64_t key) { nodes_.insert(key); });
    earlier->sources_.for_each([this](std::uint64_t key) { sources_.insert(key); });
    earlier->pairs_.for_each([this](std::uint64_t key) { pairs_.insert(key); });
  }
  for (const NodeId node : nodes) {
    if (node < node_count) nodes_.insert(node);
  }
  for (const HopEnds& ends : hops) {
    // Skipping before either insert keeps sources_ to sources that have a pair in pairs_.
    if (ends.source >= node_count || ends.dest >= node_count) continue;
    sources_.insert(ends.source);
    pairs_.insert(pair_key(ends.source, ends.dest));
  }
}

HopFilter::Loss HopFilter::loss(NodeId source) const noexcept {
  if (takes_node(source)) return Loss::All;
  if (takes_pairs_from(source)) return Loss::Pairs;
  return nodes_.size() != 0 ? Loss::Dests : Loss::None;
}

bool HopFilter::keeps(NodeId source, NodeId dest, Loss loss) const noexcept {
  return !takes_node(dest) && (loss != Loss::Pairs || !takes_pair(source, dest));
}

}  // namespace orvane
