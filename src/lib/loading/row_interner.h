#pragma once
// The ids of the names of a run of rows. Names are hashed and the lines their lookups will
// read are requested for the whole run before its first row is recorded, so each wait overlaps
// the rows before it. The interner owns every hash it computed: when the name table rebuilds
// under a new key, it renews them itself, so the loader never sees a hash.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "loading/link_file_reader.h"
#include "network/mapped_array.h"
#include "network/name_hash.h"
#include "network/node_registry.h"

namespace orvane {

// Remembers the ids of recently seen destination names. A file names a few thousand or tens of
// thousands of destinations (satellites) millions of times. A slot keeps a copy of a short
// name beside its id, so a hit costs one cache line, not a probe of the whole table and two
// more misses to reach the stored name. Two slots share a line, most recently stored first,
// so names whose hashes meet in one set do not keep evicting each other.
class DestinationCache {
 public:
  // Sized to the file: a small file names few destinations, and a cache it cannot fill
  // would only cost the zeroing of its sets. A file of unknown size gets the largest.
  explicit DestinationCache(std::uint64_t file_bytes)
      : sets_(file_bytes == 0 ? kMostSets
                              : std::clamp<std::uint64_t>(std::bit_ceil(file_bytes / kBytesPerSet),
                                                          kFewestSets, kMostSets)),
        mask_(sets_.size() - 1) {}

  NodeId lookup(const NodeRegistry& registry, std::string_view name,
                std::uint64_t hash) const noexcept {
    for (const Slot& slot : sets_[hash & mask_].slots) {
      if (slot.hash != hash || slot.id_plus_one == 0) continue;
      const NodeId id = slot.id_plus_one - 1;
      const bool same = slot.length == kLongName
                            ? NameHasher::same_name(registry.name(id), name)
                            : NameHasher::same_name(std::string_view(slot.name, slot.length), name);
      if (same) return id;
    }
    return kNoNode;
  }

  // Forgets every name: the hashes changed.
  void clear() noexcept { std::fill(sets_.begin(), sets_.end(), Set{}); }

  void prefetch(std::uint64_t hash) const noexcept { __builtin_prefetch(&sets_[hash & mask_]); }

  void remember(std::string_view name, std::uint64_t hash, NodeId id) noexcept {
    Set& set = sets_[hash & mask_];
    set.slots[1] = set.slots[0];
    Slot& slot = set.slots[0];
    slot.hash = hash;
    slot.id_plus_one = id + 1;
    if (name.size() < kLongName) {
      slot.length = static_cast<unsigned char>(name.size());
      std::memcpy(slot.name, name.data(), name.size());
    } else {
      slot.length = kLongName;
    }
  }

 private:
  static constexpr std::uint64_t kMostSets = std::uint64_t{1} << 16;
  static constexpr std::uint64_t kFewestSets = 64;
  static constexpr std::uint64_t kBytesPerSet = 64;  // a row takes 20 bytes or more
  static constexpr unsigned char kLongName = 19;     // longer names are compared in the registry

  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t id_plus_one = 0;  // 0 in an empty slot, so the zeroed table is empty
    unsigned char length = 0;
    char name[kLongName];
  };
  struct alignas(64) Set {
    Slot slots[2];
  };
  MappedTable<Set> sets_;
  std::size_t mask_;
};

class RowInterner {
 public:
  static constexpr std::size_t kRun = 16;

  // With `reverse` a row's "Dest" names its source. `file_bytes` sizes the destination cache.
  RowInterner(NodeRegistry& registry, std::uint64_t file_bytes, bool reverse)
      : registry_(registry),
        destinations_(file_bytes),
        hasher_(registry.names().hasher()),
        generation_(registry.names().generation()),
        reverse_(reverse) {}

  // Takes rows [0, n) as the next run, hashes their names and requests the lines their lookups
  // will read. Rows of one source usually come together (a user's links, a satellite's), so a
  // source is compared with the one before it before the table is asked. REQUIRES: n <= kRun.
  void start_run(const DataRow* rows, std::size_t n) {
    rows_ = rows;
    count_ = n;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view src = source_name(i);
      new_source_[i] =
          i == 0 ? last_src_ == kNoNode || !NameHasher::same_name(registry_.name(last_src_), src)
                 : !NameHasher::same_name(source_name(i - 1), src);
      if (new_source_[i]) {
        src_hashes_[i] = hasher_(src);
        registry_.names().prefetch(src_hashes_[i]);
      }
      dst_hashes_[i] = hasher_(destination_name(i));
      destinations_.prefetch(dst_hashes_[i]);
    }
  }

  // The id of row i's source, added if new, or kNoNode when the registry holds all the nodes
  // it may. Rows are taken in order.
  NodeId source(std::size_t i) {
    if (new_source_[i]) {
      bool inserted = false;
      last_src_ = registry_.intern(source_name(i), src_hashes_[i], inserted);
      renew_if_rekeyed(i);
    }
    return last_src_;
  }

  // The id of row i's destination if a node bears its name, else kNoNode.
  NodeId existing_destination(std::size_t i) {
    const std::string_view name = destination_name(i);
    const NodeId cached = destinations_.lookup(registry_, name, dst_hashes_[i]);
    if (cached != kNoNode) return cached;
    const std::optional<NodeId> found = registry_.name_table().lookup(name, dst_hashes_[i]);
    if (renew_if_rekeyed(i) || !found) return found.value_or(kNoNode);
    destinations_.remember(name, dst_hashes_[i], *found);
    return *found;
  }

  // Adds row i's destination as a node, or returns kNoNode when the registry is full.
  NodeId add_destination(std::size_t i) {
    bool inserted = false;
    const NodeId id = registry_.intern(destination_name(i), dst_hashes_[i], inserted);
    renew_if_rekeyed(i + 1);
    return id;
  }

 private:
  std::string_view source_name(std::size_t i) const noexcept {
    return reverse_ ? rows_[i].dest : rows_[i].source;
  }
  std::string_view destination_name(std::size_t i) const noexcept {
    return reverse_ ? rows_[i].source : rows_[i].dest;
  }

  // A rebuild under a new key (a defence against steered hashes, so all but never) makes every
  // hash the cache holds, and those of the run's rows from `first` on, stale.
  bool renew_if_rekeyed(std::size_t first) {
    if (registry_.names().generation() == generation_) [[likely]]
      return false;
    renew_hashes(first);
    return true;
  }
  [[gnu::noinline]] void renew_hashes(std::size_t first) {
    generation_ = registry_.names().generation();
    hasher_ = registry_.names().hasher();
    destinations_.clear();
    for (std::size_t i = first; i < count_; ++i) {
      dst_hashes_[i] = hasher_(destination_name(i));
      if (new_source_[i]) src_hashes_[i] = hasher_(source_name(i));
    }
  }

  NodeRegistry& registry_;
  DestinationCache destinations_;
  NameHasher hasher_;
  std::uint32_t generation_;
  bool reverse_;
  const DataRow* rows_ = nullptr;
  std::size_t count_ = 0;
  NodeId last_src_ = kNoNode;
  std::uint64_t dst_hashes_[kRun];
  std::uint64_t src_hashes_[kRun];
  bool new_source_[kRun];
};

}  // namespace orvane
