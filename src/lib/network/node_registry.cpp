#include "network/node_registry.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

namespace orvane {
namespace {

constexpr std::size_t kArenaChunk = std::size_t{1} << 20;
constexpr std::size_t kFirstTableSlots = std::size_t{1} << 12;

// A table at most half full under a random hash has probes this long with a chance far below
// one in a billion even at 2^32 names, so a longer one means the hash is being steered.
constexpr std::size_t kLongProbe = 256;
// Rebuilds under a new key of the multiply-fold hash before moving to SipHash-1-3, whose
// output no one can steer without the key; and rebuilds in all, after which only chance could
// make probes long and the guard stands down, so it can never loop.
constexpr std::size_t kMultiplyFoldRebuilds = 2;
constexpr std::size_t kMostRebuilds = 4;

// NodeRegistry::prefetch() finds the home slot the same way.
inline std::uint64_t tag_of(std::uint64_t hash) noexcept {
  return hash >> 32;
}

// The first slot to probe for a hash: taken from the tag, so that it can be recomputed from a
// slot's contents alone when the table grows.
inline std::uint64_t home_slot(std::uint64_t tag, std::uint64_t mask) noexcept {
  return tag & mask;
}

}  // namespace

NodeRegistry::NodeRegistry(Limits limits, HashKeySource keys)
    : table_(kFirstTableSlots),
      table_mask_(kFirstTableSlots - 1),
      limits_(limits),
      keys_(std::move(keys)),
      hasher_(keys_()) {}

NodeRegistry::~NodeRegistry() = default;

NodeRegistry::Probe NodeRegistry::probe(std::string_view name, std::uint64_t hash) const noexcept {
  const std::uint64_t tag = tag_of(hash);
  std::size_t length = 0;
  for (std::uint64_t i = home_slot(tag, table_mask_);; i = (i + 1) & table_mask_, ++length) {
    const std::uint64_t slot = table_[i];
    if (slot == 0) return {i, kNoNode, length};
    if ((slot >> 32) == tag) {
      const auto id = static_cast<NodeId>((slot & 0xFFFFFFFFu) - 1);
      if (same_name(names_[id], name)) return {i, id, length};
    }
  }
}

std::optional<NodeId> NodeRegistry::find(std::string_view name, std::uint64_t hash) const noexcept {
  const NodeId id = probe(name, hash).id;
  if (id == kNoNode) return std::nullopt;
  return id;
}

std::optional<NodeId> NodeRegistry::lookup(std::string_view name, std::uint64_t hash) {
  const Probe found = probe(name, hash);
  watch_probe(found.length);
  if (found.id == kNoNode) return std::nullopt;
  return found.id;
}

void NodeRegistry::watch_probe(std::size_t length) {
  if (length <= health_.longest_probe) return;
  health_.longest_probe = length;
  if (length > kLongProbe && health_.rebuilds < kMostRebuilds) rebuild_under_new_key();
}

void NodeRegistry::rebuild_under_new_key() {
  ++health_.rebuilds;
  health_.longest_probe = 0;
  health_.hash_kind = health_.rebuilds > kMultiplyFoldRebuilds ? NameHasher::Kind::SipHash13
                                                               : NameHasher::Kind::MultiplyFold;
  hasher_ = NameHasher(keys_(), health_.hash_kind);
  ++hash_generation_;
  std::fill(table_.begin(), table_.end(), 0);
  for (std::size_t id = 0; id < names_.size(); ++id)
    place(table_, table_mask_, (tag_of(hasher_(names_[id])) << 32) | (std::uint64_t{id} + 1));
}

std::string_view NodeRegistry::store_name(std::string_view name) {
  if (name.empty()) return {};
  if (name.size() > kArenaChunk / 4) {
    // A long name gets a block of its own, so chunks are not wasted on it.
    arena_.push_back(std::make_unique_for_overwrite<char[]>(name.size()));
    std::memcpy(arena_.back().get(), name.data(), name.size());
    return {arena_.back().get(), name.size()};
  }
  if (arena_free_ < name.size()) {
    arena_.push_back(std::make_unique_for_overwrite<char[]>(kArenaChunk));
    arena_next_ = arena_.back().get();
    arena_free_ = kArenaChunk;
  }
  std::memcpy(arena_next_, name.data(), name.size());
  const std::string_view stored(arena_next_, name.size());
  arena_next_ += name.size();
  arena_free_ -= name.size();
  return stored;
}

void NodeRegistry::place(MappedTable<std::uint64_t>& table, std::uint64_t mask,
                         std::uint64_t slot) {
  std::uint64_t i = home_slot(slot >> 32, mask);
  while (table[i] != 0)
    i = (i + 1) & mask;
  table[i] = slot;
}

void NodeRegistry::grow_table() {
  MappedTable<std::uint64_t> bigger(table_.size() * 2);
  const std::uint64_t mask = bigger.size() - 1;
  for (const std::uint64_t slot : table_) {
    if (slot != 0) place(bigger, mask, slot);
  }
  table_ = std::move(bigger);
  table_mask_ = mask;
}

NodeId NodeRegistry::intern(std::string_view name, std::uint64_t hash, bool& inserted) {
  const Probe found = probe(name, hash);
  inserted = false;
  if (found.id != kNoNode) {
    watch_probe(found.length);
    return found.id;
  }
  if (names_.size() >= limits_.nodes) return kNoNode;
  const auto id = static_cast<NodeId>(names_.size());
  names_.push_back(store_name(name));
  types_.push_back(determine_target_type(name));
  first_run_.push_back(kNoRun);
  last_run_.push_back(kNoRun);
  table_[found.slot] = (tag_of(hash) << 32) | (std::uint64_t{id} + 1);
  inserted = true;
  // Keep the table at most half full so probes stay short.
  if (names_.size() * 2 > table_.size()) grow_table();
  watch_probe(found.length);
  return id;
}

bool NodeRegistry::append_whole_range(NodeId src, NodeId dest, double range) {
  return append_hop(src, dest, get_target_traversal_cost(range, types_[dest]));
}

bool NodeRegistry::append_hop(NodeId src, NodeId dest, double cost) {
  const std::size_t h = hops_.size();
  if (h >= limits_.hops) return false;
  const auto bits = std::bit_cast<std::uint64_t>(cost);
  // Every request that may fail comes first, so a failure leaves the columns in step.
  if (h / 64 == whole_marks_.size()) start_mark_word();
  hops_.make_room();
  whole_low_.push_back(static_cast<std::uint32_t>(bits));
  whole_marks_[h / 64] |= std::uint64_t{1} << (h % 64);
  return append_stored_hop(src, StoredHop{dest, static_cast<std::uint32_t>(bits >> 32)});
}

void NodeRegistry::start_mark_word() {
  whole_before_.make_room();
  whole_marks_.push_back(0);
  whole_before_.push_back(static_cast<std::uint32_t>(whole_low_.size()));
}

void NodeRegistry::start_run(NodeId src, std::size_t h) {
  const std::uint32_t last = last_run_[src];
  const auto run = static_cast<std::uint32_t>(runs_.size());
  runs_.push_back(Run{static_cast<std::uint32_t>(h), 1, kNoRun});
  if (last == kNoRun) {
    first_run_[src] = run;
  } else {
    runs_[last].next = run;
  }
  last_run_[src] = run;
}

}  // namespace orvane
