/*
 * Answers queries about a network by forwarding them to the view held in its shared `Data`, and
 * derives filtered networks that reuse the same arrays. Reading a damaged image can throw
 * NetworkDamage partway, so the queries that walk hops or read names catch it and give a fallback
 * or partial answer. Hop totals and the negative-cost answer are computed on first demand, at most
 * once per `Data`, and kept there for later callers.
 */
#include "orvane/network.h"

#include "network/cost_model.h"
#include "network/network_data.h"

namespace orvane {

std::size_t Network::node_count() const noexcept {
  return data_->view.size();
}

namespace {

// Counts the hops that remain of a network with parts taken out, and sees whether any costs less
// than zero, once: one walk for both, as either is asked for the other's sake soon enough.
void survey(const Network::Data& data) {
  // Concurrent callers wait here until the first has stored its results, so the plain fields are
  // safe to read after survey() returns. The catch sits inside the callable because an exception
  // leaving it would leave the flag unset, and the next call would walk again.
  std::call_once(data.survey_once, [&data] {
    std::size_t hops = 0;
    bool negative = false;
    try {
      for (NodeId node = 0; node < data.view.size(); ++node) {
        data.view.for_each_hop(node, [&](const Hop& hop) {
          ++hops;
          negative |= hop.cost < 0;
        });
      }
    } catch (const NetworkDamage&) {
      // Replaces the partial count, which would depend on where the damage lies, with the view's
      // own total.
      hops = data.view.hop_count();
      negative = true;  // as for a whole image damaged among its hops
    }
    data.remaining_hops = hops;
    data.negative = negative;
    // Stored last: negative_costs_if_known() reads `negative` without going through the once-flag,
    // and its acquire load relies on this release to see the finished value.
    data.negative_ready.store(true, std::memory_order_release);
  });
}

}  // namespace

std::size_t Network::hop_count() const noexcept {
  if (!data_->taken_out) return data_->view.hop_count();
  survey(*data_);
  return data_->remaining_hops;
}

// Damage met during the search looks the same to the caller as an absent name.
std::optional<NodeId> Network::find(std::string_view name) const noexcept {
  try {
    return data_->view.find(name);
  } catch (const NetworkDamage&) {
    return std::nullopt;
  }
}

// REQUIRES: id < node_count(). An empty result may be a truly empty name or a damaged one.
std::string_view Network::name(NodeId id) const noexcept {
  try {
    return data_->view.names().checked_name(id);
  } catch (const NetworkDamage&) {
    return {};
  }
}

TargetType Network::target_type(NodeId id) const noexcept {
  try {
    return data_->view.target_type(id);
  } catch (const NetworkDamage&) {
    return determine_target_type(name(id));  // what the byte would say, were it whole
  }
}

// Returns normally even when damage cuts the walk short, so the caller cannot tell a partial visit
// from a full one.
void Network::visit_hops(NodeId id, void (*visit)(void*, const Hop&), void* context) const {
  try {
    data_->view.for_each_hop(id, [&](const Hop& hop) { visit(context, hop); });
  } catch (const NetworkDamage&) {
    // the hops before the damage were visited
  }
}

bool Network::has_hop(NodeId source, NodeId dest) const noexcept {
  // The walk indexes by `source`, so ids out of range, kNoNode included, are turned away first.
  if (source >= node_count() || dest >= node_count()) return false;
  bool found = false;
  try {
    data_->view.for_each_hop(source, [&](const Hop& hop) { found |= hop.dest == dest; });
  } catch (const NetworkDamage&) {
    // the hops before the damage were asked
  }
  return found;
}

Network Network::without(std::span<const NodeId> nodes, std::span<const HopEnds> hops) const {
  const HopFilter* const earlier = data_->taken_out ? &*data_->taken_out : nullptr;
  auto data = std::make_shared<Data>();
  // Built inside `data`, on the heap, because the view below keeps a pointer to it: a local filter
  // would leave that pointer dangling.
  const HopFilter& taken_out = data->taken_out.emplace(earlier, nodes, hops, node_count());
  // Equal counts mean that the request added nothing to the earlier filter, as when a node is
  // taken out twice; the new `Data` is then dropped and this one shared.
  if (taken_out.node_count() == parts_taken_out().nodes &&
      taken_out.pair_count() == parts_taken_out().hop_pairs) {
    return *this;
  }
  // The whole network's memory, never a chain of networks each filtering the one before.
  const std::shared_ptr<const Data>& base = data_->base ? data_->base : data_;
  // Holding the base keeps alive the names and hops that the new view points into, even after the
  // caller drops the original network.
  data->base = base;
  data->view = NetworkView(base->view.names(), base->view.hops(), &taken_out);
  data->paths = base->paths;
  data->image_path = base->image_path;
  data->stats = base->stats;
  data->contents = base->contents;
  // Fewer hops than a network without a cost below zero have none either.
  if (negative_costs_if_known() == false) data->negative_known = false;
  return Network(std::move(data));
}

PartsTakenOut Network::parts_taken_out() const noexcept {
  if (!data_->taken_out) return {};
  return {data_->taken_out->node_count(), data_->taken_out->pair_count()};
}

// For example, 1 node and 2 pairs give "1 node and the hops of 2 source-destination pairs".
std::string describe(const PartsTakenOut& parts) {
  const auto count = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
  };
  std::string text;
  if (parts.nodes > 0) text = count(parts.nodes, " node", " nodes");
  if (parts.nodes > 0 && parts.hop_pairs > 0) text += " and ";
  if (parts.hop_pairs > 0) {
    text += "the hops of " +
            count(parts.hop_pairs, " source-destination pair", " source-destination pairs");
  }
  return text.empty() ? "nothing" : text;
}

const FileStats& Network::file_stats(LinkFileKind file) const noexcept {
  return data_->stats[static_cast<std::size_t>(file)];
}

const FileContent& Network::file_content(LinkFileKind file) const noexcept {
  return data_->contents[static_cast<std::size_t>(file)];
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
  if (data_->taken_out) {
    survey(*data_);
    return data_->negative;
  }
  std::call_once(data_->negative_once, [this] {
    try {
      data_->negative = any_negative_cost(data_->view);
    } catch (const NetworkDamage&) {
      // A walk that could not finish cannot rule out a negative cost, so the answer is the
      // cautious one.
      data_->negative = true;
    }
    data_->negative_ready.store(true, std::memory_order_release);
  });
  return data_->negative;
}

// Never starts a walk. Empty means not yet known, which differs from false: without() passes on
// only a known false, since a known true may cease to hold once hops are gone.
std::optional<bool> Network::negative_costs_if_known() const noexcept {
  if (data_->negative_known) return data_->negative_known;
  if (data_->negative_ready.load(std::memory_order_acquire)) return data_->negative;
  return std::nullopt;
}

// Stops after the first node with a negative cost, though that node's hops are all visited.
// NetworkDamage passes through to the caller.
bool any_negative_cost(const NetworkView& network) {
  bool any = false;
  for (NodeId node = 0; node < network.size() && !any; ++node)
    network.for_each_hop(node, [&](const Hop& hop) { any |= hop.cost < 0; });
  return any;
}

const NetworkView& Network::view() const noexcept {
  return data_->view;
}

}  // namespace orvane
