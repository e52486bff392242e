/*
 * Answers queries on a network by forwarding to the view and load results held in data_. Damage
 * met in an image while reading names or hops becomes an empty, shortened or cautious result here,
 * not an exception. Whether a negative cost exists is either recorded beforehand or found by one
 * scan whose result later calls share.
 */
#include "orvane/network.h"

#include "network/network_data.h"

namespace orvane {

std::size_t Network::node_count() const noexcept {
  return data_->view.size();
}

std::size_t Network::hop_count() const noexcept {
  return data_->view.hop_count();
}

// Damage met during the search gives nullopt, so callers cannot tell it from an absent name.
std::optional<NodeId> Network::find(std::string_view name) const noexcept {
  try {
    return data_->view.find(name);
  } catch (const NetworkDamage&) {
    return std::nullopt;
  }
}

// Needs id < node_count(): checked_name reads the name's ends before it tests them.
std::string_view Network::name(NodeId id) const noexcept {
  try {
    return data_->view.names().checked_name(id);
  } catch (const NetworkDamage&) {
    return {};
  }
}

TargetType Network::target_type(NodeId id) const noexcept {
  return data_->view.target_type(id);
}

void Network::visit_hops(NodeId id, void (*visit)(void*, const Hop&), void* context) const {
  try {
    data_->view.for_each_hop(id, [&](const Hop& hop) { visit(context, hop); });
  } catch (const NetworkDamage&) {
    // the hops before the damage were visited
  }
}

const FileStats& Network::file_stats(LinkFileKind file) const noexcept {
  return data_->stats[static_cast<std::size_t>(file)];
}

const std::string& Network::file_path(LinkFileKind file) const noexcept {
  return *data_->paths[static_cast<std::size_t>(file)];
}

const std::string& Network::image_path() const noexcept {
  return data_->image_path;
}

std::optional<std::uint64_t> Network::image_checksum() const noexcept {
  return data_->image_checksum;
}

bool Network::has_negative_costs() const {
  if (data_->negative_known) return *data_->negative_known;
  std::call_once(data_->negative_once, [this] {
    try {
      data_->negative = any_negative_cost(data_->view);
    } catch (const NetworkDamage&) {
      // Hops past the damage stay unread, so a negative cost cannot be ruled out.
      data_->negative = true;
    }
    // Pairs with the acquire load in negative_costs_if_known: whoever sees true also sees the
    // final negative.
    data_->negative_ready.store(true, std::memory_order_release);
  });
  return data_->negative;
}

std::optional<bool> Network::negative_costs_if_known() const noexcept {
  if (data_->negative_known) return data_->negative_known;
  if (data_->negative_ready.load(std::memory_order_acquire)) return data_->negative;
  return std::nullopt;
}

bool any_negative_cost(const NetworkView& network) {
  bool any = false;
  // Stops between nodes only; a node's remaining hops are still visited.
  for (NodeId node = 0; node < network.size() && !any; ++node)
    network.for_each_hop(node, [&](const Hop& hop) { any |= hop.cost < 0; });
  return any;
}

const NetworkView& Network::view() const noexcept {
  return data_->view;
}

}  // namespace orvane
