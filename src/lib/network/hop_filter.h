#pragma once
// The parts taken out of a network (Network::without): nodes, each with every hop in and out of
// it, and (source, dest) pairs, each with every hop recorded from the source to the dest. They
// are kept as small hashed sets sized to the parts alone, so taking parts out costs what is
// taken out, never the network's size; a read asks them once a walk and once a hop.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "orvane/node.h"

namespace orvane {

// A set of 64-bit keys, open-addressed with linear probing and at most half full, so that a
// miss (nearly every lookup) ends at the first or second slot. Keys are hashed under a key
// drawn once a process: no list of ids can be chosen to pile onto one slot.
class IdSet {
 public:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};  // no id or pair of ids is this

  // Room for `count` keys. Throws std::bad_alloc.
  explicit IdSet(std::size_t count);

  // Adds `key`; false if it was there already. REQUIRES: key != kEmpty, and fewer keys than
  // the set was made for.
  bool insert(std::uint64_t key) noexcept;
  bool contains(std::uint64_t key) const noexcept {
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      if (slots_[i] == key) return true;
      if (slots_[i] == kEmpty) return false;
    }
  }
  std::size_t size() const noexcept { return size_; }
  // Calls fn(key) for every key, in no particular order.
  template <typename Fn>
  void for_each(Fn&& fn) const {
    for (const std::uint64_t key : slots_) {
      if (key != kEmpty) fn(key);
    }
  }

 private:
  std::size_t home(std::uint64_t key) const noexcept {
    // The multiply-fold of the name hash: both halves of the 128-bit product.
    __extension__ typedef unsigned __int128 U128;
    const U128 product = static_cast<U128>(key ^ seed_) * multiplier_;
    return static_cast<std::size_t>(static_cast<std::uint64_t>(product) ^
                                    static_cast<std::uint64_t>(product >> 64)) &
           mask_;
  }

  std::vector<std::uint64_t> slots_;  // a power of two, at least one of them empty
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  std::uint64_t seed_;        // the process's key, copied: a lookup reads no static
  std::uint64_t multiplier_;  // odd
};

class HopFilter {
 public:
  // The parts of `earlier` (none where null) and the nodes and pairs named here, each once.
  // Ids not below `node_count` are ignored, kNoNode among them. Throws std::bad_alloc.
  HopFilter(const HopFilter* earlier, std::span<const NodeId> nodes, std::span<const HopEnds> hops,
            std::size_t node_count);

  // How many distinct nodes, and distinct pairs, are taken out.
  std::size_t node_count() const noexcept { return nodes_.size(); }
  std::size_t pair_count() const noexcept { return pairs_.size(); }

  bool takes_node(NodeId node) const noexcept { return nodes_.contains(node); }
  // Whether some pair taken out starts at `source`.
  bool takes_pairs_from(NodeId source) const noexcept { return sources_.contains(source); }
  bool takes_pair(NodeId source, NodeId dest) const noexcept {
    return pairs_.contains(pair_key(source, dest));
  }

  // What is taken out of the hops leaving a node.
  enum class Loss : unsigned char {
    None,   // nothing: no node is taken out, and no pair starts here
    Dests,  // the hops to nodes taken out
    Pairs,  // those, and the hops of the pairs taken out that start here
    All,    // every hop: the node is taken out
  };
  // Asked once a walk. Out of line, as is keeps: their probes would swell every read they were
  // inlined into.
  [[gnu::noinline]] Loss loss(NodeId source) const noexcept;
  // Whether the hop from `source` to `dest` remains. REQUIRES: loss == loss(source), not All.
  [[gnu::noinline]] bool keeps(NodeId source, NodeId dest, Loss loss) const noexcept;

 private:
  static std::uint64_t pair_key(NodeId source, NodeId dest) noexcept {
    return std::uint64_t{source} << 32 | dest;
  }

  IdSet nodes_;
  IdSet sources_;  // the sources of the pairs
  IdSet pairs_;
};

}  // namespace orvane
