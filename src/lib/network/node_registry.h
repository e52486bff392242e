#pragma once
// The node registry: every node named by the link files, with the hops that leave it in the
// order they were recorded. Names are interned once into dense ids. Hops are stored in
// recording order as (destination id, cost) columns, 12 bytes a hop; each node chains the runs
// of consecutive hops it owns (a user's links are one run), so loading never copies a name
// per lookup, never moves a hop, and the search reads a node's hops mostly contiguously.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "network/cost_model.h"
#include "network/mapped_array.h"

namespace orvane {

using NodeId = std::uint32_t;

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

  struct Hop {
    NodeId dest;
    double cost;
  };

  explicit NodeRegistry(Limits limits = {});
  ~NodeRegistry();
  NodeRegistry(const NodeRegistry&) = delete;
  NodeRegistry& operator=(const NodeRegistry&) = delete;

  // The hash the registry files `name` under; callers that look a name up twice, or keep a
  // cache of their own, compute it once and pass it to the overloads below.
  // A multiply-fold hash over 8-byte words: names are short, so a few multiplies beat a
  // byte-at-a-time loop, and the folded 128-bit products spread every input bit. The last word
  // of a name of 8 bytes or more is its last 8 bytes, overlapping the one before. Inline: the
  // loader hashes every row's destination.
  static std::uint64_t hash(std::string_view name) noexcept {
    const char* p = name.data();
    const std::size_t n = name.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
    if (n < 8) {
      return n == 0 ? mix(h, 0x2545F4914F6CDD1DULL)
                    : mix(mix(h ^ load_short(p, n), 0x94D049BB133111EBULL), 0x2545F4914F6CDD1DULL);
    }
    for (std::size_t i = 0; i + 8 < n; i += 8)
      h = mix(h ^ load8(p + i), 0xBF58476D1CE4E5B9ULL);
    h = mix(h ^ load8(p + n - 8), 0x94D049BB133111EBULL);
    return mix(h, 0x2545F4914F6CDD1DULL);
  }

  // The id of the node named `name`, if there is one. Does not allocate.
  std::optional<NodeId> find(std::string_view name) const noexcept {
    return find(name, hash(name));
  }
  // REQUIRES: name_hash == hash(name).
  std::optional<NodeId> find(std::string_view name, std::uint64_t name_hash) const noexcept;
  bool contains(std::string_view name) const noexcept { return find(name).has_value(); }

  // The id of the node named `name`, inserting a node with no neighbours if there is none.
  // `inserted` tells which happened. Ids are dense and given in order of insertion. Returns
  // kNoNode, inserting nothing, when the name is new and limits().nodes nodes exist already.
  [[nodiscard]] NodeId intern(std::string_view name, bool& inserted) {
    return intern(name, hash(name), inserted);
  }
  // REQUIRES: name_hash == hash(name).
  [[nodiscard]] NodeId intern(std::string_view name, std::uint64_t name_hash, bool& inserted);

  // Appends (dest, cost) to the end of src's neighbour list. Returns false, appending nothing,
  // when limits().hops hops exist already.
  // REQUIRES: src and dest are ids of this registry.
  [[nodiscard]] bool append_hop(NodeId src, NodeId dest, double cost);

  const Limits& limits() const noexcept { return limits_; }

  std::size_t size() const noexcept { return names_.size(); }
  std::size_t hop_count() const noexcept { return hop_dest_.size(); }

  // REQUIRES: id < size(). The view lives as long as the registry.
  std::string_view name(NodeId id) const noexcept { return names_[id]; }
  TargetType target_type(NodeId id) const noexcept { return types_[id]; }

  // Calls fn(const Hop&) for each hop leaving `id`, in recording order.
  template <typename Fn>
  void for_each_hop(NodeId id, Fn&& fn) const {
    for (std::uint32_t r = first_run_[id]; r != kNoRun; r = runs_[r].next) {
      const std::uint32_t end = runs_[r].first + runs_[r].count;
      for (std::uint32_t h = runs_[r].first; h != end; ++h)
        fn(Hop{hop_dest_[h], hop_cost_[h]});
    }
  }

  // Byte-for-byte name equality, tuned for short names: 8-byte words compared inline (the last
  // one overlapping) beat memcmp. Callers that cache names of their own compare with it too.
  static bool same_name(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n < 8) return n == 0 || load_short(p, n) == load_short(q, n);
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load8(p + i) != load8(q + i)) return false;
    }
    return load8(p + n - 8) == load8(q + n - 8);
  }

 private:
  static constexpr std::uint32_t kNoRun = 0xFFFFFFFFu;

  static std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
    __extension__ typedef unsigned __int128 U128;
    const U128 r = static_cast<U128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
  }
  static std::uint64_t load8(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  // The bytes of a 1- to 7-byte string as one word, from at most two fixed-size loads that
  // overlap as needed; a variable-length copy would cost a loop per name.
  static std::uint64_t load_short(const char* p, std::size_t n) noexcept {
    if (n >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, p, 4);
      std::memcpy(&tail, p + n - 4, 4);
      return (std::uint64_t{head} << 32) | tail;
    }
    const auto byte = [p](std::size_t i) {
      return std::uint64_t{static_cast<unsigned char>(p[i])};
    };
    return (byte(0) << 16) | (byte(n >> 1) << 8) | byte(n - 1);
  }

  // Hops [first, first + count) of the hop columns, all leaving one node; `next` is that
  // node's next run, or kNoRun.
  struct Run {
    std::uint32_t first;
    std::uint32_t count;
    std::uint32_t next;
  };

  std::string_view store_name(std::string_view name);
  void grow_table();

  // Interned names, in id order; their bytes live in arena_ chunks that never move.
  std::vector<std::string_view> names_;
  std::vector<TargetType> types_;
  std::vector<std::uint32_t> first_run_;
  std::vector<std::uint32_t> last_run_;
  MappedArray<Run> runs_;
  MappedArray<NodeId> hop_dest_;
  MappedArray<double> hop_cost_;
  std::vector<std::unique_ptr<char[]>> arena_;
  std::size_t arena_free_ = 0;
  char* arena_next_ = nullptr;
  // Open addressing, linear probing: each slot holds (id + 1) or 0 when empty, with the hash's
  // high half beside it. The slot index comes from that half too, so growing the table never
  // hashes a name again, and most mismatches are rejected without touching the name.
  std::vector<std::uint64_t> table_;
  std::uint64_t table_mask_ = 0;
  Limits limits_;
};

// The process-wide registry, created empty on first use and never destroyed. The program runs
// on one thread and the registry is only filled before it is read, so no lock guards it.
NodeRegistry& NODES();

}  // namespace orvane
