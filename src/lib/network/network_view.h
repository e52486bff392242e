#pragma once
// What reading a network needs, as views of flat arrays: its names and classes, a name's id,
// and each node's hops in recording order. The search reads a network only through this, so
// it runs the same over memory the loader filled and over memory of any other owner.

#include <cstddef>
#include <optional>
#include <string_view>

#include "network/hop_store.h"
#include "network/name_table.h"

namespace orvane {

class NetworkView {
 public:
  NetworkView() noexcept = default;  // no nodes
  NetworkView(NameView names, HopView hops) noexcept : names_(names), hops_(hops) {}

  std::size_t size() const noexcept { return names_.size(); }
  const NameView& names() const noexcept { return names_; }
  const HopView& hops() const noexcept { return hops_; }
  std::size_t hop_count() const noexcept { return hops_.size(); }
  // Throws NetworkDamage where an image is damaged on the way (see NameView::find).
  std::optional<NodeId> find(std::string_view name) const { return names_.find(name); }
  // REQUIRES: id < size().
  std::string_view name(NodeId id) const noexcept { return names_.name(id); }
  TargetType target_type(NodeId id) const noexcept { return names_.target_type(id); }
  // Calls fn(const Hop&) for each hop leaving `id`, in recording order. REQUIRES: id < size().
  template <typename Fn>
  void for_each_hop(NodeId id, Fn&& fn) const {
    hops_.for_each_hop(id, names_.types(), fn);
  }

 private:
  NameView names_;
  HopView hops_;
};

// Whether any hop of `network` costs less than zero (-0 does not). Reads every hop; throws
// NetworkDamage where an image is damaged among them.
bool any_negative_cost(const NetworkView& network);

}  // namespace orvane
