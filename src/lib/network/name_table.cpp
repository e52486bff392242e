#include "network/name_table.h"

#include <algorithm>
#include <utility>

#include "network/cost_model.h"

namespace orvane {
namespace {

constexpr std::size_t kFirstTableSlots = std::size_t{1} << 12;

// A table at most half full under a random hash has probes this long with a chance far below
// one in a billion even at 2^32 names, so a longer one means the hash is being steered.
constexpr std::size_t kLongProbe = 256;
// Rebuilds under a new key of the multiply-fold hash before moving to SipHash-1-3, whose
// output no one can steer without the key; and rebuilds in all, after which only chance could
// make probes long and the guard stands down, so it can never loop.
constexpr std::size_t kMultiplyFoldRebuilds = 2;
constexpr std::size_t kMostRebuilds = 4;

}  // namespace

NameTable::NameTable(std::size_t most_nodes, HashKeySource keys)
    : table_(kFirstTableSlots),
      table_mask_(kFirstTableSlots - 1),
      most_nodes_(std::min(most_nodes, kMostNodes)),
      keys_(std::move(keys)),
      hasher_(keys_()) {
  ends_.push_back(0);
}

std::optional<NodeId> NameTable::lookup(std::string_view name, std::uint64_t name_hash) {
  const NameProbe found = view().probe(name, name_hash);
  watch_probe(found.length);
  if (found.id == kNoNode) return std::nullopt;
  return found.id;
}

NodeId NameTable::intern(std::string_view name, std::uint64_t name_hash, bool& inserted) {
  const NameProbe found = view().probe(name, name_hash);
  inserted = false;
  if (found.id != kNoNode) {
    watch_probe(found.length);
    return found.id;
  }
  if (size() >= most_nodes_) return kNoNode;
  const auto id = static_cast<NodeId>(size());
  // Every request that may fail comes first, so a failure leaves the arrays in step.
  ends_.make_room();
  types_.make_room();
  bytes_.append(name.data(), name.size());
  ends_.push_back(bytes_.size());
  types_.push_back(determine_target_type(name));
  table_[found.slot] = NameSlots::slot(NameSlots::tag_of(name_hash), id);
  inserted = true;
  // Keep the table at most half full so probes stay short.
  if (size() * 2 > table_.size()) grow_table();
  watch_probe(found.length);
  return id;
}

void NameTable::watch_probe(std::size_t length) {
  if (length <= health_.longest_probe) return;
  health_.longest_probe = length;
  if (length > kLongProbe && health_.rebuilds < kMostRebuilds) rebuild_under_new_key();
}

void NameTable::rebuild_under_new_key() {
  ++health_.rebuilds;
  health_.longest_probe = 0;
  health_.hash_kind = health_.rebuilds > kMultiplyFoldRebuilds ? NameHasher::Kind::SipHash13
                                                               : NameHasher::Kind::MultiplyFold;
  hasher_ = NameHasher(keys_(), health_.hash_kind);
  ++generation_;
  std::fill(table_.begin(), table_.end(), 0);
  const NameView names = view();
  for (std::size_t id = 0; id < size(); ++id) {
    const auto node = static_cast<NodeId>(id);
    place(table_, table_mask_, NameSlots::slot(NameSlots::tag_of(hasher_(names.name(node))), node));
  }
}

void NameTable::place(MappedTable<std::uint64_t>& table, std::uint64_t mask, std::uint64_t slot) {
  std::uint64_t i = NameSlots::home(slot >> 32, mask);
  while (table[i] != 0)
    i = (i + 1) & mask;
  table[i] = slot;
}

void NameTable::grow_table() {
  MappedTable<std::uint64_t> bigger(table_.size() * 2);
  const std::uint64_t mask = bigger.size() - 1;
  for (const std::uint64_t slot : table_) {
    if (slot != 0) place(bigger, mask, slot);
  }
  table_ = std::move(bigger);
  table_mask_ = mask;
}

}  // namespace orvane
