#include "loading/network_loader.h"

#include <new>
#include <string>

#include "common/allocation_failure.h"
#include "loading/row_interner.h"

namespace orvane {
namespace {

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
    return "out of memory in " + describe_place(path, oom->position) + ": " +
           describe_failed_request(oom->requested);
  }
  const FileLoadError::RegistryFull& full = *error.registry_full();
  const bool nodes = full.limit == FileLoadError::Limit::Nodes;
  std::string text = nodes ? "out of node ids in " : "out of hop slots in ";
  text += describe_place(path, full.position);
  text += ": a network holds at most " + std::to_string(full.most);
  text += nodes ? " nodes" : " hops";
  return text;
}

namespace {

// What recording one row came to.
enum class Recorded { Hop, NodeOnly, NodesFull, HopsFull };

// The recording rule: row i's source node is created if new, and a hop to its destination is
// recorded only if the destination existed before the row; otherwise the row only creates it.
Recorded record_row(RowInterner& names, NodeRegistry& registry, std::size_t i, HopRange range) {
  const NodeId src = names.source(i);
  if (src == kNoNode) return Recorded::NodesFull;
  const NodeId dst = names.existing_destination(i);
  if (dst != kNoNode)
    return registry.append_hop(src, dst, range) ? Recorded::Hop : Recorded::HopsFull;
  return names.add_destination(i) != kNoNode ? Recorded::NodeOnly : Recorded::NodesFull;
}

}  // namespace

Expected<LoadStats, FileLoadError> parse_reader_file(LinkFileReader& rdr, bool reverse,
                                                     NodeRegistry& registry) {
  constexpr std::size_t kRun = RowInterner::kRun;
  DataRow rows[kRun];
  RowPosition positions[kRun];
  RowInterner names(registry, rdr.file_size(), reverse);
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
      names.start_run(rows, n);
      for (std::size_t i = 0; i < n; ++i) {
        recording = i;
        switch (record_row(names, registry, i, rows[i].range)) {
          case Recorded::Hop:
            break;
          case Recorded::NodeOnly:
            ++rows_only_creating;
            break;
          case Recorded::NodesFull:
            return unexpected(registry_full(FileLoadError::Limit::Nodes, positions[i], registry));
          case Recorded::HopsFull:
            return unexpected(registry_full(FileLoadError::Limit::Hops, positions[i], registry));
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
