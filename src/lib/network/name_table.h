#pragma once
// The names of a network's nodes. NameView is what reading needs: the names' bytes one after
// another, where each ends, each node's class, and a hash table from name to id, all flat
// arrays, so they can live in memory of any owner. NameTable builds them: it interns names into
// dense ids and guards its table against names chosen to collide.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "network/block_proof.h"
#include "network/mapped_array.h"
#include "network/name_hash.h"
#include "network/network_damage.h"
#include "orvane/node.h"

namespace orvane {

inline constexpr NodeId kNoNode = 0xFFFFFFFFu;

// A table slot holds the high half of the name's hash (its tag) over (id + 1), or 0 when empty.
// The probe starts at the slot the tag picks, so growing the table never hashes a name again,
// and most mismatches are rejected without touching the name.
struct NameSlots {
  static std::uint64_t tag_of(std::uint64_t hash) noexcept { return hash >> 32; }
  static std::uint64_t home(std::uint64_t tag, std::uint64_t mask) noexcept { return tag & mask; }
  static std::uint64_t slot(std::uint64_t tag, NodeId id) noexcept {
    return tag << 32 | (std::uint64_t{id} + 1);
  }
};

// Where a probe for a name ended: the slot of the name, or the empty slot it would take.
struct NameProbe {
  std::uint64_t slot;
  NodeId id;  // kNoNode when the name is absent
  std::size_t length;
};

class NameView {
 public:
  NameView() noexcept = default;  // no names
  NameView(const char* bytes, const std::uint64_t* ends, const TargetType* types, std::size_t count,
           const std::uint64_t* slots, std::uint64_t mask, NameHasher hasher) noexcept
      : bytes_(bytes),
        ends_(ends),
        types_(types),
        count_(count),
        slots_(slots),
        mask_(mask),
        hasher_(hasher) {}
  // Names found through `sorted`, the ids in the byte order of their names (memcmp order), in
  // place of a hash table: no key to keep, and no input can make a lookup slower than
  // log2(count) comparisons. The arrays lie in an image mapped at `origin`, whose checks at
  // opening are only that the ends start at 0 and end at the bytes' end: the rest is checked
  // as it is read (see checked_name and find), each byte proven by `proof` first where given.
  NameView(const char* bytes, const std::uint64_t* ends, const TargetType* types, std::size_t count,
           const NodeId* sorted, const unsigned char* origin,
           const BlockProof* proof = nullptr) noexcept
      : bytes_(bytes),
        ends_(ends),
        types_(types),
        count_(count),
        sorted_(sorted),
        origin_(origin),
        proof_(proof) {}

  std::size_t size() const noexcept { return count_; }
  const char* bytes() const noexcept { return bytes_; }
  const std::uint64_t* ends() const noexcept { return ends_; }
  // REQUIRES: id < size(), and the view is the loader's or checked_name(id) passed.
  std::string_view name(NodeId id) const noexcept {
    return {bytes_ + ends_[id], static_cast<std::size_t>(ends_[id + 1] - ends_[id])};
  }
  // name(id) where the view may be a damaged image's: ends that fall, or pass the bytes' end,
  // are thrown as NetworkDamage. REQUIRES: id < size().
  std::string_view checked_name(NodeId id) const {
    prove(proof_, &ends_[id], 2 * sizeof ends_[id]);
    const std::uint64_t begin = ends_[id];
    const std::uint64_t end = ends_[id + 1];
    // The last end was proven when the image was opened.
    if (begin > end || end > ends_[count_]) [[unlikely]]
      throw_damage(ImageError::Check::NameEnds, origin_, &ends_[id + 1]);
    if (end != begin) prove(proof_, bytes_ + begin, static_cast<std::size_t>(end - begin));
    return {bytes_ + begin, static_cast<std::size_t>(end - begin)};
  }
  // Throws NetworkDamage where an image's class bytes are damaged. REQUIRES: id < size().
  TargetType target_type(NodeId id) const {
    prove(proof_, &types_[id], 1);
    return types_[id];
  }
  const TargetType* types() const noexcept { return types_; }
  // The ids in the byte order of their names, for a view into an image; null otherwise.
  const NodeId* sorted() const noexcept { return sorted_; }
  // What proves the image's blocks before they are read; null for the loader's own memory.
  const BlockProof* proof() const noexcept { return proof_; }

  std::uint64_t hash(std::string_view name) const noexcept { return hasher_(name); }
  // Throws NetworkDamage where an image's index or name ends are damaged on the way.
  std::optional<NodeId> find(std::string_view name) const {
    if (sorted_ != nullptr) return find_sorted(name);
    const NodeId id = probe(name, hash(name)).id;
    if (id == kNoNode) return std::nullopt;
    return id;
  }
  // REQUIRES: name_hash == hash(name).
  NameProbe probe(std::string_view wanted, std::uint64_t name_hash) const noexcept {
    const std::uint64_t tag = NameSlots::tag_of(name_hash);
    std::size_t length = 0;
    for (std::uint64_t i = NameSlots::home(tag, mask_);; i = (i + 1) & mask_, ++length) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) return {i, kNoNode, length};
      if ((slot >> 32) == tag) {
        const auto id = static_cast<NodeId>((slot & 0xFFFFFFFFu) - 1);
        if (NameHasher::same_name(name(id), wanted)) return {i, id, length};
      }
    }
  }

 private:
  std::optional<NodeId> find_sorted(std::string_view wanted) const {
    std::size_t low = 0, high = count_;  // the name, if there, is at [low, high)
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      prove(proof_, &sorted_[middle], sizeof sorted_[middle]);
      const NodeId id = sorted_[middle];
      if (id >= count_) [[unlikely]]
        throw_damage(ImageError::Check::NameIndex, origin_, &sorted_[middle]);
      const int order = checked_name(id).compare(wanted);
      if (order == 0) return id;
      if (order < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return std::nullopt;
  }

  // The table of a view of no names: one empty slot, so that a probe ends at once.
  static constexpr std::uint64_t kNoSlots[1] = {0};

  const char* bytes_ = nullptr;
  const std::uint64_t* ends_ = nullptr;  // size() + 1 offsets, the first 0
  const TargetType* types_ = nullptr;
  std::size_t count_ = 0;
  const std::uint64_t* slots_ = kNoSlots;
  std::uint64_t mask_ = 0;
  NameHasher hasher_{NameHashKey{}};
  const NodeId* sorted_ = nullptr;
  const unsigned char* origin_ = nullptr;
  const BlockProof* proof_ = nullptr;
};

class NameTable {
 public:
  static constexpr std::size_t kMostNodes = 0xFFFFFFFEu;
  // Where the table takes its hash keys from: getrandom by default; tests inject keys they
  // know, to build names that collide. Called once, and again at each rebuild.
  using HashKeySource = std::function<NameHashKey()>;

  explicit NameTable(std::size_t most_nodes = kMostNodes, HashKeySource keys = draw_name_hash_key);

  // Valid until the next intern() or lookup(): growing moves the arrays, and a rebuild changes
  // the hash.
  NameView view() const noexcept {
    return NameView(bytes_.data(), ends_.data(), types_.data(), types_.size(), table_.begin(),
                    table_mask_, hasher_);
  }

  std::size_t size() const noexcept { return types_.size(); }
  std::size_t most_nodes() const noexcept { return most_nodes_; }

  // The hash the table files names under, keyed by a secret of this table. It changes when a
  // long probe makes the table rebuild under a new key (see generation()); ids never change.
  const NameHasher& hasher() const noexcept { return hasher_; }
  std::uint32_t generation() const noexcept { return generation_; }

  // How the table has fared: how often a long probe made it rebuild under a new key, and the
  // longest probe since the last rebuild (slots passed before the right or empty one).
  struct Health {
    std::size_t rebuilds = 0;
    std::size_t longest_probe = 0;
    NameHasher::Kind hash_kind = NameHasher::Kind::MultiplyFold;
  };
  const Health& health() const noexcept { return health_; }

  // Asks for the table line where a probe for `name_hash` starts; a hint only.
  void prefetch(std::uint64_t name_hash) const noexcept {
    __builtin_prefetch(&table_[NameSlots::home(NameSlots::tag_of(name_hash), table_mask_)]);
  }
  // find() that watches its probe: a long one makes the table rebuild under a new key, so no
  // input can keep lookups slow. REQUIRES: name_hash == hasher()(name).
  std::optional<NodeId> lookup(std::string_view name, std::uint64_t name_hash);
  // The id of `name`, adding it if it is new (`inserted` tells which). Returns kNoNode, adding
  // nothing, when the name is new and most_nodes() names exist. May rebuild, as lookup() may.
  [[nodiscard]] NodeId intern(std::string_view name, std::uint64_t name_hash, bool& inserted);

 private:
  void watch_probe(std::size_t length);
  void rebuild_under_new_key();
  void grow_table();
  static void place(MappedTable<std::uint64_t>& table, std::uint64_t mask, std::uint64_t slot);

  // Grown by mremap, like the hop columns: a vector's doubling would copy tens of millions of
  // entries and hold both copies at once.
  MappedArray<char> bytes_;
  MappedArray<std::uint64_t> ends_;
  MappedArray<TargetType> types_;
  MappedTable<std::uint64_t> table_;
  std::uint64_t table_mask_ = 0;
  std::size_t most_nodes_;
  HashKeySource keys_;
  NameHasher hasher_;
  std::uint32_t generation_ = 0;
  Health health_;
};

}  // namespace orvane
