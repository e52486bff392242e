#pragma once
// The node registry: a network as it is built, its name table and its hop store side by side.
// Loading interns names and appends hops; once loaded, everything reads it through view().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "network/cost_model.h"
#include "network/hop_range.h"
#include "network/hop_store.h"
#include "network/name_table.h"
#include "network/network_view.h"
#include "orvane/node.h"

namespace orvane {

// How many nodes and hops a registry accepts. Ids stop two short of 2^32, as the search keeps
// the two highest as markers; hop indices are 32 bits. Tests set small limits to reach them.
struct RegistryLimits {
  static constexpr std::size_t kMostNodes = NameTable::kMostNodes;
  static constexpr std::size_t kMostHops = HopStore::kMostHops;
  std::size_t nodes = kMostNodes;  // at most kMostNodes
  std::size_t hops = kMostHops;    // at most kMostHops
};

class NodeRegistry {
 public:
  static constexpr NodeId kNoNode = orvane::kNoNode;
  using Limits = RegistryLimits;
  using Hop = orvane::Hop;
  using HashKeySource = NameTable::HashKeySource;

  explicit NodeRegistry(Limits limits = {}, HashKeySource keys = draw_name_hash_key)
      : names_(limits.nodes, std::move(keys)), hops_(limits.hops), limits_(limits) {}

  // Valid until the registry next changes. A registry reads as its view wherever one is asked.
  NetworkView view() const noexcept { return NetworkView(names_.view(), hops_.view()); }
  operator NetworkView() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)

  const NameTable& names() const noexcept { return names_; }
  const Limits& limits() const noexcept { return limits_; }
  std::size_t size() const noexcept { return names_.size(); }
  std::size_t hop_count() const noexcept { return hops_.size(); }

  // REQUIRES: id < size(). The view lives until the registry next changes.
  std::string_view name(NodeId id) const noexcept { return names_.view().name(id); }
  TargetType target_type(NodeId id) const noexcept { return names_.view().target_type(id); }
  // The id of the node named `name` (compared byte for byte), if there is one.
  std::optional<NodeId> find(std::string_view name) const noexcept {
    return names_.view().find(name);
  }
  bool contains(std::string_view name) const noexcept { return find(name).has_value(); }
  // Calls fn(const Hop&) for each hop leaving `id`, in recording order.
  template <typename Fn>
  void for_each_hop(NodeId id, Fn&& fn) const {
    view().for_each_hop(id, fn);
  }

  // The table the loader's interner works with: lookups that watch their probes, and inserts.
  NameTable& name_table() noexcept { return names_; }

  // The id of the node named `name`, inserting a node with no hops if there is none;
  // `inserted` tells which happened. Ids are dense and given in order of insertion. Returns
  // kNoNode, inserting nothing, when the name is new and limits().nodes nodes exist already.
  [[nodiscard]] NodeId intern(std::string_view name, bool& inserted) {
    return intern(name, names_.hasher()(name), inserted);
  }
  // REQUIRES: name_hash == name_table().hasher()(name).
  [[nodiscard]] NodeId intern(std::string_view name, std::uint64_t name_hash, bool& inserted) {
    hops_.make_room_for_node();  // first, so that a failure leaves the two in step
    const NodeId id = names_.intern(name, name_hash, inserted);
    if (inserted) hops_.add_node();
    return id;
  }

  // Appends a hop of this Range to the end of src's hops, costed by the cost model: a short
  // form is kept as it is, its cost worked out each time the hop is visited. Returns false,
  // appending nothing, when limits().hops hops exist already.
  // REQUIRES: src and dest are ids of this registry.
  [[nodiscard]] bool append_hop(NodeId src, NodeId dest, HopRange range) {
    return hops_.append(src, dest, range, names_.view().target_type(dest));
  }
  // The same for a hop given its cost, kept whole.
  [[nodiscard]] bool append_hop(NodeId src, NodeId dest, double cost) {
    return hops_.append_whole(src, dest, cost);
  }

 private:
  NameTable names_;
  HopStore hops_;
  Limits limits_;
};

}  // namespace orvane
