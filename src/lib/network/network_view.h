#pragma once
// What reading a network needs, as views of flat arrays: its names and classes, a name's id,
// and each node's hops in recording order, less any parts taken out. The search reads a network
// only through this, so it runs the same over memory the loader filled, over memory of any other
// owner, and over a network with parts taken out.

#include <cstddef>
#include <optional>
#include <string_view>

#include "network/hop_filter.h"
#include "network/hop_store.h"
#include "network/name_table.h"

namespace orvane {

class NetworkView {
 public:
  NetworkView() noexcept = default;  // no nodes
  // Without the hops `taken_out` takes out, unless it is null. REQUIRES: taken_out outlives
  // the view and its copies.
  NetworkView(NameView names, HopView hops, const HopFilter* taken_out = nullptr) noexcept
      : names_(names), hops_(hops), taken_out_(taken_out) {}

  std::size_t size() const noexcept { return names_.size(); }
  const NameView& names() const noexcept { return names_; }
  // The hops as the columns hold them, any taken out included.
  const HopView& hops() const noexcept { return hops_; }
  std::size_t hop_count() const noexcept { return hops_.size(); }
  // Whether `id` may have a hop, without walking them: false for a node without any, or taken
  // out; true for one whose every hop went with pairs taken out. Throws NetworkDamage where an
  // image is damaged there. REQUIRES: id < size().
  bool has_hops(NodeId id) const {
    return hops_.has_hops(id) &&
           (taken_out_ == nullptr || taken_out_->loss(id) != HopFilter::Loss::All);
  }
  // Throws NetworkDamage where an image is damaged on the way (see NameView::find).
  std::optional<NodeId> find(std::string_view name) const { return names_.find(name); }
  // REQUIRES: id < size().
  std::string_view name(NodeId id) const noexcept { return names_.name(id); }
  // Throws NetworkDamage where an image is damaged there.
  TargetType target_type(NodeId id) const { return names_.target_type(id); }
  // Calls fn(const Hop&) for each hop leaving `id` that is not taken out, in recording order.
  // REQUIRES: id < size().
  template <typename Fn>
  void for_each_hop(NodeId id, Fn&& fn) const {
    // A whole network pays a null test a walk and a local's test a hop, no more: the filter is
    // asked out of line and never sees fn, so the searches' hottest loops keep their state in
    // registers.
    const HopFilter* const taken_out = taken_out_;
    const HopFilter::Loss loss = taken_out == nullptr ? HopFilter::Loss::None : taken_out->loss(id);
    if (loss == HopFilter::Loss::All) return;
    hops_.for_each_hop(id, names_.types(), [&](const Hop& hop) {
      if (loss == HopFilter::Loss::None || taken_out->keeps(id, hop.dest, loss)) [[likely]]
        fn(hop);
    });
  }

 private:
  NameView names_;
  HopView hops_;
  const HopFilter* taken_out_ = nullptr;
};

// Whether any hop of `network` costs less than zero (-0 does not). Reads every hop; throws
// NetworkDamage where an image is damaged among them.
bool any_negative_cost(const NetworkView& network);

}  // namespace orvane
