#pragma once
// The node registry: every node named by the link files, with the hops that leave it in the
// order they were recorded. Names are interned once into dense ids. Hops are stored in
// recording order as (destination id, cost) columns, 12 bytes a hop; each node chains the runs
// of consecutive hops it owns (a user's links are one run), so loading never copies a name
// per lookup, never moves a hop, and the search reads a node's hops mostly contiguously.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expected.h"
#include "link_file_reader.h"
#include "mapped_array.h"

namespace orvane {

using NodeId = std::uint32_t;

// The class of a node, read from the last character of its name.
enum class TargetType : unsigned char {
  Starmander = 0,
  Starmeleon = 1,
  Starzard = 2,
  UserOrGatewayStation = 3,
};

// A final decimal digit d selects Starmander, Starmeleon or Starzard by d mod 3; any other
// last character, and the empty name, selects UserOrGatewayStation.
TargetType determine_target_type(std::string_view target_name) noexcept;

// 2.718, 3.141, 4.04 and 1999.9 (exactly these decimal constants).
double determine_type_weight(TargetType t_type) noexcept;

// t_distance times the weight of t_type: one binary64 multiplication.
double get_target_traversal_cost(double t_distance, TargetType t_type) noexcept;

// A node as a plain record: its name and its (neighbour name, hop cost) list in recording
// order. The registry stores nodes more compactly; this is the copy a caller takes out.
struct Node {
  Node() = default;
  Node(std::string n_name, std::vector<std::pair<std::string, double>> n_neighbours)
      : node_name(std::move(n_name)), node_neighbours(std::move(n_neighbours)) {}

  std::string node_name;
  std::vector<std::pair<std::string, double>> node_neighbours;
};

// Both fields equal, costs compared by the hop-cost order (NaN equals NaN, -0.0 equals +0.0).
bool operator==(const Node& a, const Node& b) noexcept;

// Agrees with operator==.
struct NodeHash {
  std::size_t operator()(const Node& node) const noexcept;
};

class NodeRegistry {
 public:
  static constexpr NodeId kNoNode = 0xFFFFFFFFu;

  struct Hop {
    NodeId dest;
    double cost;
  };

  NodeRegistry();
  ~NodeRegistry();
  NodeRegistry(const NodeRegistry&) = delete;
  NodeRegistry& operator=(const NodeRegistry&) = delete;

  // The hash the registry files `name` under; callers that look a name up twice, or keep a
  // cache of their own, compute it once and pass it to the overloads below.
  static std::uint64_t hash(std::string_view name) noexcept;

  // The id of the node named `name`, if there is one. Does not allocate.
  std::optional<NodeId> find(std::string_view name) const noexcept {
    return find(name, hash(name));
  }
  // REQUIRES: name_hash == hash(name).
  std::optional<NodeId> find(std::string_view name, std::uint64_t name_hash) const noexcept;
  bool contains(std::string_view name) const noexcept { return find(name).has_value(); }

  // The id of the node named `name`, inserting a node with no neighbours if there is none.
  // `inserted` tells which happened. Ids are dense and given in order of insertion.
  NodeId intern(std::string_view name, bool& inserted) {
    return intern(name, hash(name), inserted);
  }
  // REQUIRES: name_hash == hash(name).
  NodeId intern(std::string_view name, std::uint64_t name_hash, bool& inserted);

  // Appends (dest, cost) to the end of src's neighbour list.
  // REQUIRES: src and dest are ids of this registry.
  void append_hop(NodeId src, NodeId dest, double cost);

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

  // A full copy of node `id`: its name and its neighbour list with the neighbours' names.
  Node copy_node(NodeId id) const;

 private:
  static constexpr std::uint32_t kNoRun = 0xFFFFFFFFu;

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
};

// The process-wide registry, created empty on first use and never destroyed. The program runs
// on one thread and the registry is only filled before it is read, so no lock guards it.
NodeRegistry& NODES();

// Reads every remaining row of `rdr` into `registry`. Each row is oriented (with `reverse` the
// "Dest" node is the hop's source), its source node is created if new, and a hop to its
// destination is recorded only if the destination node already existed before the row (or is
// the source itself); otherwise the destination node is created and nothing recorded.
// Returns the first error the reader yields; the rows before it stay recorded.
Expected<void, ReaderError> parse_reader_file(LinkFileReader& rdr, bool reverse,
                                              NodeRegistry& registry = NODES());

}  // namespace orvane
