#pragma once
// The pairs of a batch gathered before they are handed out: every name in one buffer (no
// allocation a pair), each pair filed under its start's group as it is added, the groups in
// the order their starts first appear. Starts are found again by a hash keyed for the run, and
// should a probe still grow long, by SipHash under that key: no pairs file can pile its starts
// onto one slot.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "network/name_hash.h"
#include "orvane/batch.h"

namespace orvane {

class PairWindow {
 public:
  // `first` is the index in the batch of the window's first pair.
  PairWindow(std::uint64_t first, NameHasher hasher) noexcept : first_(first), hasher_(hasher) {}
  PairWindow(const PairWindow&) = delete;
  PairWindow& operator=(const PairWindow&) = delete;

  // Copies the names. Throws std::bad_alloc, adding nothing. REQUIRES: group() not called.
  void add(std::string_view start, std::string_view goal);
  // Lays the pairs out group by group; after it the window is read only, and its names stay
  // where they are for its life.
  void group();

  std::uint64_t first() const noexcept { return first_; }
  // The hash that files the starts now: the fast one, or SipHash once a probe grew long.
  NameHasher::Kind hash_kind() const noexcept { return hasher_.kind(); }
  std::size_t size() const noexcept { return pairs_.size(); }
  std::size_t group_count() const noexcept { return groups_.size(); }

  // REQUIRES (for the rest): group() called. Pair i of the window, i < size().
  RoutePair pair(std::size_t i) const noexcept {
    const Pair& p = pairs_[i];
    return {text(groups_[p.group].start), text(p.goal)};
  }
  std::string_view group_start(std::size_t g) const noexcept { return text(groups_[g].start); }
  // The window's places of group g's pairs, rising.
  std::span<const std::uint32_t> group_pairs(std::size_t g) const noexcept {
    return {order_.data() + groups_[g].begin, groups_[g].count};
  }

 private:
  struct Text {
    std::size_t offset;
    std::size_t size;
  };
  struct Group {
    Text start;
    std::uint64_t hash;
    std::uint32_t count;
    std::uint32_t begin;  // in order_, once grouped
  };
  struct Pair {
    std::uint32_t group;
    Text goal;
  };

  std::string_view text(Text t) const noexcept { return {names_.data() + t.offset, t.size}; }
  // Probes past which the starts are hashed again under the keyed hash.
  static constexpr std::size_t kMostProbes = 48;
  std::uint32_t group_of(std::string_view start);
  void grow_slots();
  void rehash_keyed();
  // Files every group in the empty `slots` by its hash.
  void file_all(std::vector<std::uint32_t>& slots) const noexcept;

  std::uint64_t first_;
  NameHasher hasher_;
  std::string names_;
  std::vector<Pair> pairs_;
  std::vector<Group> groups_;
  std::vector<std::uint32_t> slots_;  // open addressing: a group's number + 1, 0 where empty
  std::vector<std::uint32_t> order_;  // the pairs' places, group by group
};

}  // namespace orvane
