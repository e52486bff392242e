#pragma once
// A queue of nodes in buckets of costs [k w, (k + 1) w), for searches whose every hop after the
// first costs more than w, by 2^-10 of it or more: no node taken from a bucket can then offer
// another node of the same bucket its cost or less, so every node in the least bucket has its
// final cost and they may leave in any order. Taking a node costs no sift through a heap, only a
// step along a list. A node whose cost falls is queued again; its older entries leave unused. The
// buckets are a ring as wide as the most costly hop, a bit per bucket saying which hold entries.

#include <bit>
#include <cstdint>
#include <vector>

#include "orvane/node.h"

namespace orvane {

class BucketQueue {
 public:
  // At most this many buckets in the ring (a MiB of list heads).
  static constexpr std::size_t kMostBuckets = std::size_t{1} << 18;
  // What pop() and peek() give where no entry is left.
  static constexpr NodeId kEmpty = 0xFFFFFFFFu;

  // Empties the queue for buckets of `width`, `buckets` of them in the ring. REQUIRES: width
  // > 0 with a finite inverse; buckets a power of two, at most kMostBuckets, and more than
  // (the most costly hop) / width + 1.
  void reset(double width, std::size_t buckets) {
    if (head_.size() != buckets) {
      head_.assign(buckets, kNone);
      bits_.assign((buckets + 63) / 64, 0);
    } else {
      for (std::size_t word = 0; word < bits_.size(); ++word) {
        for (std::uint64_t bits = bits_[word]; bits != 0; bits &= bits - 1)
          head_[word * 64 + static_cast<std::size_t>(std::countr_zero(bits))] = kNone;
        bits_[word] = 0;
      }
    }
    entries_.clear();
    width_ = width;
    inverse_ = 1 / width;
    mask_ = buckets - 1;
    least_ = 0;
    pending_ = 0;
  }

  bool empty() const noexcept { return pending_ == 0; }

  // Queues `node` at `cost`; false, queuing nothing, where the cost lies before the least
  // bucket or beyond the ring (which the hops' bound rules out, rounding included), or is too
  // large to number its bucket exactly.
  bool push(NodeId node, double cost) {
    const double at = cost * inverse_;  // rounding keeps the order of costs: buckets never swap
    if (!(at >= 0 && at < kLastBucket)) return false;
    const auto bucket = static_cast<std::uint64_t>(at);
    if (bucket < least_ || bucket - least_ > mask_) return false;
    const std::size_t slot = static_cast<std::size_t>(bucket) & mask_;
    entries_.push_back(Entry{node, head_[slot]});
    head_[slot] = static_cast<std::uint32_t>(entries_.size() - 1);
    bits_[slot / 64] |= std::uint64_t{1} << (slot % 64);
    ++pending_;
    return true;
  }

  // Whether two costs fall in one bucket, where a fallen cost needs no new entry.
  bool same_bucket(double a, double b) const noexcept {
    const double at_a = a * inverse_, at_b = b * inverse_;
    // A cost push() refused has no bucket: the fallen one then needs an entry of its own.
    return at_a >= 0 && at_a < kLastBucket && at_b >= 0 && at_b < kLastBucket &&
           static_cast<std::uint64_t>(at_a) == static_cast<std::uint64_t>(at_b);
  }

  // A cost no queued node is below.
  double least() const noexcept {
    // A bucket short, for the rounding of the product that numbered it.
    return least_ == 0 ? 0.0 : static_cast<double>(least_ - 1) * width_;
  }

  // The node the next pop() gives most likely, or kEmpty: for a prefetch.
  NodeId peek() const noexcept {
    const std::uint32_t at = head_[static_cast<std::size_t>(least_) & mask_];
    return at == kNone ? kEmpty : entries_[at].node;
  }

  // Takes an entry of the least bucket whose node `stale` does not reject, or gives kEmpty once
  // none is left.
  template <typename Stale>
  NodeId pop(Stale&& stale) {
    while (pending_ != 0) {
      std::size_t slot = static_cast<std::size_t>(least_) & mask_;
      if (head_[slot] == kNone) {
        const std::size_t next = next_full(slot);
        least_ += (next - slot) & mask_;
        slot = next;
      }
      const Entry entry = entries_[head_[slot]];
      head_[slot] = entry.next;
      if (entry.next == kNone) bits_[slot / 64] &= ~(std::uint64_t{1} << (slot % 64));
      --pending_;
      if (!stale(entry.node)) return entry.node;
    }
    return kEmpty;
  }

 private:
  struct Entry {
    NodeId node;
    std::uint32_t next;  // the bucket's next entry, or kNone
  };
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // Bucket numbers stay below 2^32: a product that numbers a bucket, and a sum of costs, then
  // round by less than 2^-20 of a bucket, far less than what a hop exceeds the width by.
  static constexpr double kLastBucket = 4294967296.0;

  // The first bucket after `slot` round the ring that holds entries. REQUIRES: one does.
  std::size_t next_full(std::size_t slot) const noexcept {
    std::size_t word = slot / 64;
    std::uint64_t bits = bits_[word] & ~((std::uint64_t{2} << (slot % 64)) - 1);
    while (bits == 0) {
      word = word + 1 == bits_.size() ? 0 : word + 1;
      bits = bits_[word];
    }
    return word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
  }

  std::vector<std::uint32_t> head_;  // per bucket of the ring: its last entry queued, or kNone
  std::vector<std::uint64_t> bits_;  // per bucket: whether it holds entries
  std::vector<Entry> entries_;
  double width_ = 0;
  double inverse_ = 0;
  std::size_t mask_ = 0;
  std::uint64_t least_ = 0;  // the number of the least bucket that may hold entries
  std::size_t pending_ = 0;  // entries queued, stale ones included
};

}  // namespace orvane
