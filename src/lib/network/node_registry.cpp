#include "network/node_registry.h"

#include <cstring>
#include <memory>

namespace orvane {
namespace {

constexpr std::size_t kArenaChunk = std::size_t{1} << 20;
constexpr std::size_t kFirstTableSlots = std::size_t{1} << 12;

inline std::uint64_t tag_of(std::uint64_t hash) noexcept {
  return hash >> 32;
}

// The first slot to probe for a hash: taken from the tag, so that it can be recomputed from a
// slot's contents alone when the table grows.
inline std::uint64_t home_slot(std::uint64_t tag, std::uint64_t mask) noexcept {
  return tag & mask;
}

}  // namespace

NodeRegistry::NodeRegistry(Limits limits)
    : table_(kFirstTableSlots, 0), table_mask_(kFirstTableSlots - 1), limits_(limits) {}

NodeRegistry::~NodeRegistry() = default;

std::optional<NodeId> NodeRegistry::find(std::string_view name, std::uint64_t hash) const noexcept {
  const std::uint64_t tag = tag_of(hash);
  for (std::uint64_t i = home_slot(tag, table_mask_);; i = (i + 1) & table_mask_) {
    const std::uint64_t slot = table_[i];
    if (slot == 0) return std::nullopt;
    if ((slot >> 32) == tag) {
      const auto id = static_cast<NodeId>((slot & 0xFFFFFFFFu) - 1);
      if (same_name(names_[id], name)) return id;
    }
  }
}

std::string_view NodeRegistry::store_name(std::string_view name) {
  if (name.empty()) return {};
  if (name.size() > kArenaChunk / 4) {
    // A long name gets a block of its own, so chunks are not wasted on it.
    arena_.push_back(std::make_unique<char[]>(name.size()));
    std::memcpy(arena_.back().get(), name.data(), name.size());
    return {arena_.back().get(), name.size()};
  }
  if (arena_free_ < name.size()) {
    arena_.push_back(std::make_unique<char[]>(kArenaChunk));
    arena_next_ = arena_.back().get();
    arena_free_ = kArenaChunk;
  }
  std::memcpy(arena_next_, name.data(), name.size());
  const std::string_view stored(arena_next_, name.size());
  arena_next_ += name.size();
  arena_free_ -= name.size();
  return stored;
}

void NodeRegistry::grow_table() {
  std::vector<std::uint64_t> bigger(table_.size() * 2, 0);
  const std::uint64_t mask = bigger.size() - 1;
  for (const std::uint64_t slot : table_) {
    if (slot == 0) continue;
    std::uint64_t i = home_slot(slot >> 32, mask);
    while (bigger[i] != 0)
      i = (i + 1) & mask;
    bigger[i] = slot;
  }
  table_.swap(bigger);
  table_mask_ = mask;
}

NodeId NodeRegistry::intern(std::string_view name, std::uint64_t hash, bool& inserted) {
  const std::uint64_t tag = tag_of(hash);
  std::uint64_t i = home_slot(tag, table_mask_);
  for (;; i = (i + 1) & table_mask_) {
    const std::uint64_t slot = table_[i];
    if (slot == 0) break;
    if ((slot >> 32) == tag) {
      const auto id = static_cast<NodeId>((slot & 0xFFFFFFFFu) - 1);
      if (same_name(names_[id], name)) {
        inserted = false;
        return id;
      }
    }
  }
  if (names_.size() >= limits_.nodes) {
    inserted = false;
    return kNoNode;
  }
  const auto id = static_cast<NodeId>(names_.size());
  names_.push_back(store_name(name));
  types_.push_back(determine_target_type(name));
  first_run_.push_back(kNoRun);
  last_run_.push_back(kNoRun);
  table_[i] = (tag << 32) | (std::uint64_t{id} + 1);
  // Keep the table at most half full so probes stay short.
  if (names_.size() * 2 > table_.size()) grow_table();
  inserted = true;
  return id;
}

bool NodeRegistry::append_hop(NodeId src, NodeId dest, double cost) {
  const std::size_t h = hop_dest_.size();
  if (h >= limits_.hops) return false;
  hop_dest_.push_back(dest);
  hop_cost_.push_back(cost);
  const std::uint32_t last = last_run_[src];
  if (last != kNoRun && runs_[last].first + runs_[last].count == h) {
    ++runs_[last].count;  // the source's rows come one after another: extend its run
    return true;
  }
  const auto run = static_cast<std::uint32_t>(runs_.size());
  runs_.push_back(Run{static_cast<std::uint32_t>(h), 1, kNoRun});
  if (last == kNoRun) {
    first_run_[src] = run;
  } else {
    runs_[last].next = run;
  }
  last_run_[src] = run;
  return true;
}

NodeRegistry& NODES() {
  // Created on first use and never destroyed: it lives until the process ends, and tearing
  // down millions of entries at exit would only cost time.
  static NodeRegistry* const registry = new NodeRegistry();
  return *registry;
}

}  // namespace orvane
