#pragma once
// The network loader: turns the rows of a link file into nodes and costed hops of a registry,
// by the recording rule below.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/expected.h"
#include "loading/link_file_reader.h"
#include "network/node_registry.h"

namespace orvane {

// Why a link file stopped loading: the reader's error, a registry that reached one of its
// limits at the row `position`, or a memory request that failed while reading or recording
// the row at `position`.
class FileLoadError {
 public:
  enum class Limit : unsigned char { Nodes, Hops };
  struct RegistryFull {
    Limit limit;
    std::uint64_t most;  // the limit's value: no more nodes (or hops) than this fit
    RowPosition position;
    friend bool operator==(const RegistryFull&, const RegistryFull&) = default;
  };

  struct OutOfMemory {
    std::size_t requested;  // bytes
    RowPosition position;
    friend bool operator==(const OutOfMemory&, const OutOfMemory&) = default;
  };

  static FileLoadError reader(ReaderError error) { return FileLoadError(std::move(error)); }
  static FileLoadError registry_full(Limit limit, std::uint64_t most, RowPosition position) {
    return FileLoadError(RegistryFull{limit, most, position});
  }
  static FileLoadError out_of_memory(std::size_t requested, RowPosition position) {
    return FileLoadError(OutOfMemory{requested, position});
  }

  // Exactly one of these is non-null.
  const ReaderError* reader_error() const noexcept { return std::get_if<ReaderError>(&detail_); }
  const RegistryFull* registry_full() const noexcept { return std::get_if<RegistryFull>(&detail_); }
  const OutOfMemory* out_of_memory() const noexcept { return std::get_if<OutOfMemory>(&detail_); }

  friend bool operator==(const FileLoadError&, const FileLoadError&) = default;

 private:
  using Detail = std::variant<ReaderError, RegistryFull, OutOfMemory>;
  explicit FileLoadError(Detail detail) : detail_(std::move(detail)) {}
  Detail detail_;
};

// One line a user can act on, like describe(const ReaderError&, path) for reader errors.
std::string describe(const FileLoadError& error, std::string_view path);

// What the recording rule made of a file's rows: every data row either recorded its hop or
// only created nodes (its destination was new). A file whose links are each written once
// records nothing, which these counts let a diagnostic show.
struct LoadStats {
  std::uint64_t hops_recorded = 0;
  std::uint64_t rows_only_creating = 0;
  friend bool operator==(const LoadStats&, const LoadStats&) = default;
};

// Reads every remaining row of `rdr` into `registry`. Each row is oriented (with `reverse` the
// "Dest" node is the hop's source), its source node is created if new, and a hop to its
// destination is recorded only if the destination node already existed before the row (or is
// the source itself); otherwise the destination node is created and nothing recorded. Hop
// costs follow the cost model (network/cost_model.h).
// Returns how many rows recorded a hop and how many only created nodes, or the first error;
// the rows before it stay recorded.
// Out of line: inlined into its one caller, the per-row calls it makes lose their inlining.
[[gnu::noinline]] Expected<LoadStats, FileLoadError> parse_reader_file(LinkFileReader& rdr,
                                                                   bool reverse,
                                                                   NodeRegistry& registry);

}  // namespace orvane
