#include "node_registry.h"

#include <cstring>
#include <memory>
#include <new>

#include "hop_cost.h"

namespace orvane {
namespace {

__extension__ typedef unsigned __int128 U128;

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
  const U128 r = static_cast<U128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

inline std::uint64_t load8(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The bytes of a 1- to 7-byte string as one word, from at most two fixed-size loads that
// overlap as needed; a variable-length copy would cost a loop per name.
inline std::uint64_t load_short(const char* p, std::size_t n) noexcept {
  if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    return (std::uint64_t{head} << 32) | tail;
  }
  const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
  return (byte(0) << 16) | (byte(n >> 1) << 8) | byte(n - 1);
}

// A multiply-fold hash over 8-byte words: names are short, so a few multiplies beat a
// byte-at-a-time loop, and the folded 128-bit products spread every input bit. The last word
// of a name of 8 bytes or more is its last 8 bytes, overlapping the one before.
std::uint64_t hash_name(std::string_view name) noexcept {
  const char* p = name.data();
  const std::size_t n = name.size();
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
  if (n < 8) {
    return n == 0 ? mix(h, 0x2545F4914F6CDD1DULL)
                  : mix(mix(h ^ load_short(p, n), 0x94D049BB133111EBULL), 0x2545F4914F6CDD1DULL);
  }
  for (std::size_t i = 0; i + 8 < n; i += 8)
    h = mix(h ^ load8(p + i), 0xBF58476D1CE4E5B9ULL);
  h = mix(h ^ load8(p + n - 8), 0x94D049BB133111EBULL);
  return mix(h, 0x2545F4914F6CDD1DULL);
}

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

// Names are short: comparing 8-byte words inline (the last one overlapping) beats memcmp.
inline bool same_name(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n < 8) return n == 0 || load_short(p, n) == load_short(q, n);
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (load8(p + i) != load8(q + i)) return false;
  }
  return load8(p + n - 8) == load8(q + n - 8);
}

// Remembers the ids of recently seen destination names. A file names a few thousand or tens of
// thousands of destinations (satellites) millions of times. A slot keeps a copy of a short
// name beside its id, so a hit costs one cache line, not a probe of the whole table and two
// more misses to reach the stored name. Two slots share a line, most recently stored first,
// so names whose hashes meet in one set do not keep evicting each other.
class DestinationCache {
 public:
  DestinationCache() : sets_(kSets) {}

  NodeId lookup(const NodeRegistry& registry, std::string_view name,
                std::uint64_t hash) const noexcept {
    for (const Slot& slot : sets_[hash & (kSets - 1)].slots) {
      if (slot.hash != hash || slot.id == NodeRegistry::kNoNode) continue;
      const bool same = slot.length == kLongName
                            ? same_name(registry.name(slot.id), name)
                            : same_name(std::string_view(slot.name, slot.length), name);
      if (same) return slot.id;
    }
    return NodeRegistry::kNoNode;
  }

  void prefetch(std::uint64_t hash) const noexcept {
    __builtin_prefetch(&sets_[hash & (kSets - 1)]);
  }

  void remember(std::string_view name, std::uint64_t hash, NodeId id) noexcept {
    Set& set = sets_[hash & (kSets - 1)];
    set.slots[1] = set.slots[0];
    Slot& slot = set.slots[0];
    slot.hash = hash;
    slot.id = id;
    if (name.size() < kLongName) {
      slot.length = static_cast<unsigned char>(name.size());
      std::memcpy(slot.name, name.data(), name.size());
    } else {
      slot.length = kLongName;
    }
  }

 private:
  static constexpr std::size_t kSets = std::size_t{1} << 16;
  static constexpr unsigned char kLongName = 19;  // longer names are compared in the registry

  struct Slot {
    std::uint64_t hash = 0;
    NodeId id = NodeRegistry::kNoNode;
    unsigned char length = 0;
    char name[kLongName];
  };
  struct alignas(64) Set {
    Slot slots[2];
  };
  std::vector<Set> sets_;
};

}  // namespace

TargetType determine_target_type(std::string_view target_name) noexcept {
  // A UTF-8 continuation byte is never an ASCII digit, so the last byte decides whether the
  // last character is a digit.
  if (target_name.empty()) return TargetType::UserOrGatewayStation;
  const char last = target_name.back();
  if (last < '0' || last > '9') return TargetType::UserOrGatewayStation;
  return static_cast<TargetType>((last - '0') % 3);
}

double determine_type_weight(TargetType t_type) noexcept {
  switch (t_type) {
    case TargetType::Starmander:
      return 2.718;
    case TargetType::Starmeleon:
      return 3.141;
    case TargetType::Starzard:
      return 4.04;
    case TargetType::UserOrGatewayStation:
      break;
  }
  return 1999.9;
}

double get_target_traversal_cost(double t_distance, TargetType t_type) noexcept {
  return t_distance * determine_type_weight(t_type);
}

bool operator==(const Node& a, const Node& b) noexcept {
  if (a.node_name != b.node_name || a.node_neighbours.size() != b.node_neighbours.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.node_neighbours.size(); ++i) {
    if (a.node_neighbours[i].first != b.node_neighbours[i].first ||
        !hop_cost_equal(a.node_neighbours[i].second, b.node_neighbours[i].second)) {
      return false;
    }
  }
  return true;
}

std::size_t NodeHash::operator()(const Node& node) const noexcept {
  std::uint64_t h = hash_name(node.node_name);
  for (const auto& [name, cost] : node.node_neighbours) {
    h = mix(h ^ hash_name(name), 0x9E3779B97F4A7C15ULL) ^ hop_cost_hash(cost);
  }
  return static_cast<std::size_t>(h);
}

NodeRegistry::NodeRegistry() : table_(kFirstTableSlots, 0), table_mask_(kFirstTableSlots - 1) {}

NodeRegistry::~NodeRegistry() = default;

std::uint64_t NodeRegistry::hash(std::string_view name) noexcept {
  return hash_name(name);
}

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
  if (names_.size() >= kNoNode - 1) throw std::bad_alloc();  // ids would run out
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

void NodeRegistry::append_hop(NodeId src, NodeId dest, double cost) {
  const std::size_t h = hop_dest_.size();
  if (h >= kNoRun) throw std::bad_alloc();  // hop indices would run out
  hop_dest_.push_back(dest);
  hop_cost_.push_back(cost);
  const std::uint32_t last = last_run_[src];
  if (last != kNoRun && runs_[last].first + runs_[last].count == h) {
    ++runs_[last].count;  // the source's rows come one after another: extend its run
    return;
  }
  const auto run = static_cast<std::uint32_t>(runs_.size());
  runs_.push_back(Run{static_cast<std::uint32_t>(h), 1, kNoRun});
  if (last == kNoRun) {
    first_run_[src] = run;
  } else {
    runs_[last].next = run;
  }
  last_run_[src] = run;
}

Node NodeRegistry::copy_node(NodeId id) const {
  Node node(std::string(name(id)), {});
  for_each_hop(id, [&](const Hop& hop) {
    node.node_neighbours.emplace_back(std::string(name(hop.dest)), hop.cost);
  });
  return node;
}

NodeRegistry& NODES() {
  // Created on first use and never destroyed: it lives until the process ends, and tearing
  // down millions of entries at exit would only cost time.
  static NodeRegistry* const registry = new NodeRegistry();
  return *registry;
}

Expected<void, ReaderError> parse_reader_file(LinkFileReader& rdr, bool reverse,
                                              NodeRegistry& registry) {
  DataRow row;
  // Rows of one source usually come together (a user's links, a satellite's links), so the
  // last source is checked before the table.
  NodeId last_src = NodeRegistry::kNoNode;
  DestinationCache destinations;
  for (;;) {
    switch (rdr.next(row)) {
      case LinkFileReader::Outcome::Row:
        break;
      case LinkFileReader::Outcome::End:
        return {};
      case LinkFileReader::Outcome::Error:
        return unexpected(rdr.error());
    }
    const std::string_view src_name = reverse ? row.dest : row.source;
    const std::string_view dst_name = reverse ? row.source : row.dest;
    // The destination's cache line is requested first and used last: the source's work in
    // between hides some of the wait.
    const std::uint64_t dst_hash = NodeRegistry::hash(dst_name);
    destinations.prefetch(dst_hash);
    bool inserted = false;
    if (last_src == NodeRegistry::kNoNode || !same_name(registry.name(last_src), src_name)) {
      last_src = registry.intern(src_name, inserted);
    }
    NodeId dst = destinations.lookup(registry, dst_name, dst_hash);
    if (dst == NodeRegistry::kNoNode) {
      if (const std::optional<NodeId> found = registry.find(dst_name, dst_hash)) {
        dst = *found;
        destinations.remember(dst_name, dst_hash, dst);
      }
    }
    if (dst != NodeRegistry::kNoNode) {
      registry.append_hop(last_src, dst,
                          get_target_traversal_cost(row.range, registry.target_type(dst)));
    } else {
      registry.intern(dst_name, dst_hash, inserted);
    }
  }
}

}  // namespace orvane
