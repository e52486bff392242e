#include "loading/network_loader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "common/allocation_failure.h"

namespace orvane {
namespace {

// Remembers the ids of recently seen destination names. A file names a few thousand or tens of
// thousands of destinations (satellites) millions of times. A slot keeps a copy of a short
// name beside its id, so a hit costs one cache line, not a probe of the whole table and two
// more misses to reach the stored name. Two slots share a line, most recently stored first,
// so names whose hashes meet in one set do not keep evicting each other.
class DestinationCache {
 public:
  // Sized to the file: a small file names few destinations, and a cache it cannot fill
  // would only cost the zeroing of its sets. A file of unknown size gets the largest.
  explicit DestinationCache(std::uint64_t file_bytes)
      : sets_(file_bytes == 0 ? kMostSets
                              : std::clamp<std::uint64_t>(std::bit_ceil(file_bytes / kBytesPerSet),
                                                          kFewestSets, kMostSets)),
        mask_(sets_.size() - 1) {}

  NodeId lookup(const NodeRegistry& registry, std::string_view name,
                std::uint64_t hash) const noexcept {
    for (const Slot& slot : sets_[hash & mask_].slots) {
      if (slot.hash != hash || slot.id_plus_one == 0) continue;
      const NodeId id = slot.id_plus_one - 1;
      const bool same =
          slot.length == kLongName
              ? NodeRegistry::same_name(registry.name(id), name)
              : NodeRegistry::same_name(std::string_view(slot.name, slot.length), name);
      if (same) return id;
    }
    return NodeRegistry::kNoNode;
  }

  // Forgets every name: the registry's hashes changed.
  void clear() noexcept { std::fill(sets_.begin(), sets_.end(), Set{}); }

  void prefetch(std::uint64_t hash) const noexcept { __builtin_prefetch(&sets_[hash & mask_]); }

  void remember(std::string_view name, std::uint64_t hash, NodeId id) noexcept {
    Set& set = sets_[hash & mask_];
    set.slots[1] = set.slots[0];
    Slot& slot = set.slots[0];
    slot.hash = hash;
    slot.id_plus_one = id + 1;
    if (name.size() < kLongName) {
      slot.length = static_cast<unsigned char>(name.size());
      std::memcpy(slot.name, name.data(), name.size());
    } else {
      slot.length = kLongName;
    }
  }

 private:
  static constexpr std::uint64_t kMostSets = std::uint64_t{1} << 16;
  static constexpr std::uint64_t kFewestSets = 64;
  static constexpr std::uint64_t kBytesPerSet = 64;  // a row takes 20 bytes or more
  static constexpr unsigned char kLongName = 19;     // longer names are compared in the registry

  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t id_plus_one = 0;  // 0 in an empty slot, so the zeroed table is empty
    unsigned char length = 0;
    char name[kLongName];
  };
  struct alignas(64) Set {
    Slot slots[2];
  };
  MappedTable<Set> sets_;
  std::size_t mask_;
};

// The registry reached `limit` while recording the row at `position`.
FileLoadError registry_full(FileLoadError::Limit limit, RowPosition position,
                        const NodeRegistry& registry) {
  const std::size_t most =
      limit == FileLoadError::Limit::Nodes ? registry.limits().nodes : registry.limits().hops;
  return FileLoadError::registry_full(limit, most, position);
}

}  // namespace

std::string describe(const FileLoadError& error, std::string_view path) {
  if (const ReaderError* reader_error = error.reader_error()) return describe(*reader_error, path);
  if (const FileLoadError::OutOfMemory* oom = error.out_of_memory()) {
    return "out of memory in " + describe_place(path, oom->position) + ": a request for " +
           std::to_string(oom->requested) + " bytes failed";
  }
  const FileLoadError::RegistryFull& full = *error.registry_full();
  const bool nodes = full.limit == FileLoadError::Limit::Nodes;
  std::string text = nodes ? "out of node ids in " : "out of hop slots in ";
  text += describe_place(path, full.position);
  text += ": a network holds at most " + std::to_string(full.most);
  text += nodes ? " nodes" : " hops";
  return text;
}

Expected<LoadStats, FileLoadError> parse_reader_file(LinkFileReader& rdr, bool reverse,
                                                 NodeRegistry& registry) {
  // Rows come in runs: the names of a whole run are hashed and their cache and table lines
  // requested before its first row is recorded, so each wait overlaps the rows before it.
  constexpr std::size_t kRun = 16;
  DataRow rows[kRun];
  RowPosition positions[kRun];
  std::uint64_t dst_hashes[kRun];
  std::uint64_t src_hashes[kRun];
  bool new_source[kRun];
  // Rows of one source usually come together (a user's links, a satellite's links), so each
  // source is compared with the one before it before the table is asked.
  NodeId last_src = NodeRegistry::kNoNode;
  DestinationCache destinations(rdr.file_size());
  std::uint32_t generation = registry.hash_generation();
  NameHasher hasher = registry.hasher();
  const auto src_name_of = [reverse](const DataRow& row) {
    return reverse ? row.dest : row.source;
  };
  const auto dst_name_of = [reverse](const DataRow& row) {
    return reverse ? row.source : row.dest;
  };
  // Every recorded row appends one hop, so the hops appended count those rows, and the loop
  // pays only for counting the rows that create their destination, the rarer, slower branch.
  const std::size_t hops_before = registry.hop_count();
  std::uint64_t rows_only_creating = 0;
  // The row of the run being recorded, for a memory request that fails; kRun while reading.
  std::size_t recording = kRun;
  try {
    for (;;) {
      recording = kRun;
      LinkFileReader::Outcome after;
      const std::size_t n = rdr.next_rows(rows, positions, kRun, after);
      for (std::size_t i = 0; i < n; ++i) {
        const std::string_view src_name = src_name_of(rows[i]);
        new_source[i] = i == 0 ? last_src == NodeRegistry::kNoNode ||
                                     !NodeRegistry::same_name(registry.name(last_src), src_name)
                               : !NodeRegistry::same_name(src_name_of(rows[i - 1]), src_name);
        if (new_source[i]) {
          src_hashes[i] = hasher(src_name);
          registry.prefetch(src_hashes[i]);
        }
        dst_hashes[i] = hasher(dst_name_of(rows[i]));
        destinations.prefetch(dst_hashes[i]);
      }
      // A rebuild under a new key (a defence against steered hashes, so all but never) makes
      // every hash the cache holds, and those of the run's rows from `first` on, stale.
      const auto renew_hashes = [&](std::size_t first) {
        if (registry.hash_generation() == generation) return false;
        generation = registry.hash_generation();
        hasher = registry.hasher();
        destinations.clear();
        for (std::size_t i = first; i < n; ++i) {
          dst_hashes[i] = hasher(dst_name_of(rows[i]));
          if (new_source[i]) src_hashes[i] = hasher(src_name_of(rows[i]));
        }
        return true;
      };
      for (std::size_t i = 0; i < n; ++i) {
        recording = i;
        const DataRow& row = rows[i];
        const std::string_view dst_name = dst_name_of(row);
        bool inserted = false;
        if (new_source[i]) {
          last_src = registry.intern(src_name_of(row), src_hashes[i], inserted);
          if (last_src == NodeRegistry::kNoNode)
            return unexpected(registry_full(FileLoadError::Limit::Nodes, positions[i], registry));
          renew_hashes(i);
        }
        NodeId dst = destinations.lookup(registry, dst_name, dst_hashes[i]);
        if (dst == NodeRegistry::kNoNode) {
          const std::optional<NodeId> found = registry.lookup(dst_name, dst_hashes[i]);
          const bool renewed = renew_hashes(i);
          if (found) {
            dst = *found;
            if (!renewed) destinations.remember(dst_name, dst_hashes[i], dst);
          }
        }
        if (dst != NodeRegistry::kNoNode) {
          if (!registry.append_hop(last_src, dst, row.range)) {
            return unexpected(registry_full(FileLoadError::Limit::Hops, positions[i], registry));
          }
        } else {
          if (registry.intern(dst_name, dst_hashes[i], inserted) == NodeRegistry::kNoNode)
            return unexpected(registry_full(FileLoadError::Limit::Nodes, positions[i], registry));
          renew_hashes(i + 1);
          ++rows_only_creating;
        }
      }
      if (after == LinkFileReader::Outcome::End)
        return LoadStats{registry.hop_count() - hops_before, rows_only_creating};
      if (after == LinkFileReader::Outcome::Error)
        return unexpected(FileLoadError::reader(rdr.error()));
    }
  } catch (const std::bad_alloc&) {
    const RowPosition at = recording < kRun ? positions[recording] : rdr.reading_position();
    return unexpected(FileLoadError::out_of_memory(last_failed_request(), at));
  }
}

}  // namespace orvane
