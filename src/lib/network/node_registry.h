#pragma once
// The node registry: every node named by the link files, with the hops that leave it in the
// order they were recorded. Names are interned once into dense ids. Hops are stored in
// recording order, 8 bytes a hop: the destination id, and the Range in its short form (the cost
// follows from it and the destination's class) or the high half of a cost kept whole, whose low
// half waits in a column of its own. Each node chains the runs of consecutive hops it owns (a
// user's links are one run), so loading never copies a name per lookup, never moves a hop, and
// the search reads a node's hops mostly contiguously.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "network/cost_model.h"
#include "orvane/node.h"
#include "network/hop_range.h"
#include "network/mapped_array.h"
#include "network/name_hash.h"

namespace orvane {

// How many nodes and hops a registry accepts. Ids stop two short of 2^32, as the search keeps
// the two highest as markers; hop indices are 32 bits. Tests set small limits to reach them.
struct RegistryLimits {
  static constexpr std::size_t kMostNodes = 0xFFFFFFFEu;
  static constexpr std::size_t kMostHops = 0xFFFFFFFFu;
  std::size_t nodes = kMostNodes;  // at most kMostNodes
  std::size_t hops = kMostHops;    // at most kMostHops
};

class NodeRegistry {
 public:
  static constexpr NodeId kNoNode = 0xFFFFFFFFu;
  using Limits = RegistryLimits;

  using Hop = orvane::Hop;

  // Where new registries take their hash keys from: getrandom by default; tests inject keys
  // they know, to build names that collide. Called once, and again at each rebuild.
  using HashKeySource = std::function<NameHashKey()>;

  explicit NodeRegistry(Limits limits = {}, HashKeySource keys = draw_name_hash_key);
  ~NodeRegistry();
  NodeRegistry(const NodeRegistry&) = delete;
  NodeRegistry& operator=(const NodeRegistry&) = delete;

  // The hash the registry files `name` under, keyed by a secret of this registry; callers that
  // look a name up twice, or keep a cache of their own, compute it once and pass it to the
  // overloads below. Hashes change when the registry rebuilds its table under a new key (see
  // hash_generation()), never the ids.
  std::uint64_t hash(std::string_view name) const noexcept { return hasher_(name); }
  // The hash itself, for a loop that keeps a copy in registers; valid while
  // hash_generation() stays the same.
  const NameHasher& hasher() const noexcept { return hasher_; }
  // Changes whenever hash() does: a hash computed under an older generation must be computed
  // again before it is passed back.
  std::uint32_t hash_generation() const noexcept { return hash_generation_; }

  // How the name table has fared: how often a long probe made it rebuild under a new key, and
  // the longest probe since the last rebuild (slots passed before the right or empty one).
  struct TableHealth {
    std::size_t rebuilds = 0;
    std::size_t longest_probe = 0;
    NameHasher::Kind hash_kind = NameHasher::Kind::MultiplyFold;
  };
  const TableHealth& table_health() const noexcept { return health_; }

  // The id of the node named `name`, if there is one. Does not allocate.
  std::optional<NodeId> find(std::string_view name) const noexcept {
    return find(name, hash(name));
  }
  // REQUIRES: name_hash == hash(name).
  std::optional<NodeId> find(std::string_view name, std::uint64_t name_hash) const noexcept;
  // Asks for the table line where a probe for `name_hash` starts, so that a later intern or
  // find does not wait for it; a hint only.
  void prefetch(std::uint64_t name_hash) const noexcept {
    __builtin_prefetch(&table_[(name_hash >> 32) & table_mask_]);
  }
  // find() for the loader: a long probe makes the table rebuild under a new key, so no input
  // can keep lookups slow. May change hash_generation().
  // REQUIRES: name_hash == hash(name).
  std::optional<NodeId> lookup(std::string_view name, std::uint64_t name_hash);
  bool contains(std::string_view name) const noexcept { return find(name).has_value(); }

  // The id of the node named `name`, inserting a node with no neighbours if there is none.
  // `inserted` tells which happened. Ids are dense and given in order of insertion. Returns
  // kNoNode, inserting nothing, when the name is new and limits().nodes nodes exist already.
  [[nodiscard]] NodeId intern(std::string_view name, bool& inserted) {
    return intern(name, hash(name), inserted);
  }
  // May change hash_generation(). REQUIRES: name_hash == hash(name).
  [[nodiscard]] NodeId intern(std::string_view name, std::uint64_t name_hash, bool& inserted);

  // Appends a hop to dest costing `cost` to the end of src's neighbour list. Returns false,
  // appending nothing, when limits().hops hops exist already.
  // REQUIRES: src and dest are ids of this registry.
  [[nodiscard]] bool append_hop(NodeId src, NodeId dest, double cost);
  // The same for a hop of this Range, costed by the cost model: the short form is kept as it
  // is, and its cost worked out, always to the same bits, each time the hop is visited.
  [[nodiscard]] bool append_hop(NodeId src, NodeId dest, HopRange range) {
    if (!range.is_short()) return append_whole_range(src, dest, range.value());
    return append_stored_hop(src, StoredHop{dest, range.short_bits()});
  }

  const Limits& limits() const noexcept { return limits_; }

  std::size_t size() const noexcept { return names_.size(); }
  std::size_t hop_count() const noexcept { return hops_.size(); }

  // REQUIRES: id < size(). The view lives as long as the registry.
  std::string_view name(NodeId id) const noexcept { return names_[id]; }
  TargetType target_type(NodeId id) const noexcept { return types_[id]; }

  // Calls fn(const Hop&) for each hop leaving `id`, in recording order.
  template <typename Fn>
  void for_each_hop(NodeId id, Fn&& fn) const {
    for (std::uint32_t r = first_run_[id]; r != kNoRun; r = runs_[r].next) {
      const std::uint32_t end = runs_[r].first + runs_[r].count;
      for (std::uint32_t h = runs_[r].first; h != end; ++h) {
        const StoredHop hop = hops_[h];
        const std::uint64_t whole = whole_marks_[h / 64] >> (h % 64);
        fn(Hop{hop.dest, (whole & 1) == 0 ? get_target_traversal_cost(
                                                HopRange::short_value(hop.bits), types_[hop.dest])
                                          : whole_cost(h, hop.bits)});
      }
    }
  }

  // Byte-for-byte name equality; callers that cache names of their own compare with it too.
  static bool same_name(std::string_view a, std::string_view b) noexcept {
    return NameHasher::same_name(a, b);
  }

 private:
  static constexpr std::uint32_t kNoRun = 0xFFFFFFFFu;
  struct StoredHop {
    NodeId dest;
    std::uint32_t bits;  // the Range's short form, or the high half of a cost kept whole
  };

  // Hops [first, first + count) of the hop columns, all leaving one node; `next` is that
  // node's next run, or kNoRun.
  struct Run {
    std::uint32_t first;
    std::uint32_t count;
    std::uint32_t next;
  };

  // Where a probe for a name ended: the slot of the name, or the empty slot it would take.
  struct Probe {
    std::uint64_t slot;
    NodeId id;  // kNoNode when the name is absent
    std::size_t length;
  };
  Probe probe(std::string_view name, std::uint64_t name_hash) const noexcept;
  // After a probe of `length`: rebuilds under a new key when the probe was too long.
  void watch_probe(std::size_t length);
  void rebuild_under_new_key();
  std::string_view store_name(std::string_view name);
  void grow_table();
  // Puts a slot's contents in the first free slot from its home in a table without it.
  static void place(MappedTable<std::uint64_t>& table, std::uint64_t mask, std::uint64_t slot);
  // Inline: the loader appends a hop for nearly every row.
  bool append_stored_hop(NodeId src, StoredHop hop) {
    const std::size_t h = hops_.size();
    if (h >= limits_.hops) return false;
    if (h / 64 == whole_marks_.size()) start_mark_word();
    hops_.push_back(hop);
    const std::uint32_t last = last_run_[src];
    if (last != kNoRun && runs_[last].first + runs_[last].count == h) {
      ++runs_[last].count;  // the source's rows come one after another: extend its run
    } else {
      start_run(src, h);
    }
    return true;
  }
  // Out of line: a new run is one in many rows, and a Range without a short form is rare.
  [[gnu::noinline]] void start_run(NodeId src, std::size_t h);
  [[gnu::noinline]] void start_mark_word();
  [[gnu::noinline]] bool append_whole_range(NodeId src, NodeId dest, double range);
  // The cost of hop h, kept whole: its low half is the one of the hops kept whole before it.
  double whole_cost(std::size_t h, std::uint32_t high) const noexcept {
    const std::uint64_t earlier = whole_marks_[h / 64] & ((std::uint64_t{1} << (h % 64)) - 1);
    const std::size_t rank =
        whole_before_[h / 64] + static_cast<std::size_t>(std::popcount(earlier));
    return std::bit_cast<double>(std::uint64_t{high} << 32 | whole_low_[rank]);
  }

  // Interned names, in id order; their bytes live in arena_ chunks that never move.
  // Per-node columns grow by mremap like the hop columns: a vector's doubling would copy
  // them and hold both copies at once, tens of millions of entries on the largest networks.
  MappedArray<std::string_view> names_;
  MappedArray<TargetType> types_;
  MappedArray<std::uint32_t> first_run_;
  MappedArray<std::uint32_t> last_run_;
  MappedArray<Run> runs_;
  MappedArray<StoredHop> hops_;
  // Hops whose Range has no short form, or that were given a cost, keep the cost whole: a bit
  // a hop, 64 to a word, marks them; the word's count says how many came before it; and the
  // low halves of their costs lie in order. A quarter of a byte a hop, and 4 bytes more for
  // each kept whole.
  MappedArray<std::uint64_t> whole_marks_;
  MappedArray<std::uint32_t> whole_before_;
  MappedArray<std::uint32_t> whole_low_;
  std::vector<std::unique_ptr<char[]>> arena_;
  std::size_t arena_free_ = 0;
  char* arena_next_ = nullptr;
  // Open addressing, linear probing: each slot holds (id + 1) or 0 when empty, with the hash's
  // high half beside it. The slot index comes from that half too, so growing the table never
  // hashes a name again, and most mismatches are rejected without touching the name.
  MappedTable<std::uint64_t> table_;
  std::uint64_t table_mask_ = 0;
  Limits limits_;
  HashKeySource keys_;
  NameHasher hasher_;
  std::uint32_t hash_generation_ = 0;
  TableHealth health_;
};


}  // namespace orvane
