#pragma once
// orvane-query's batch: pairs read as they come and fed to the library's PairBatch (a regular
// file grouped whole, up to a million pairs, a pipe answered line by line), the result lines
// written in input order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/expected.h"
#include "orvane/network.h"
#include "orvane/os_error.h"
#include "orvane/query_pairs.h"
#include "orvane/reader_error.h"
#include "orvane/result_format.h"
#include "orvane/search.h"

namespace orvane {

struct QueryBatchOptions {
  ResultFormat format = ResultFormat::Jsonl;
  unsigned jobs = 1;
  // Pairs gathered before they are handed to the workers; pairs sharing a start within one
  // window are answered by one search. The window also goes out early whenever the next read
  // may wait, so a pipe is answered line by line.
  std::size_t window = 4096;
  // The window for pairs from a regular file, which never waits: such a file is grouped
  // whole up to this many pairs, so its order costs no searches.
  std::size_t file_window = std::size_t{1} << 20;
  // Answer the nearest of these goals for each pair's start, as BatchOptions::nearest_of says:
  // each line names the goal chosen (null where none).
  bool nearest = false;
  std::vector<std::string_view> nearest_of;
  // Called with the number of results written so far, after each write; must not throw.
  std::function<void(std::uint64_t)> progress;
};

// Why a batch ended early; results before the cause are written.
class BatchError {
 public:
  // A row of the pairs file failed: the reader's error and the file's path.
  struct BadPairs {
    ReaderError error;
    std::string path;
  };
  // Writing the results failed.
  struct WriteFailure {
    OsError os_error;
  };
  // A memory request of `requested` bytes failed outside a search (a search's own shortage is
  // the status out_of_memory of its pair).
  struct OutOfMemory {
    std::size_t requested;
  };
  // The search for the pair `start`, `goal` met a damaged part of the image (`failure` is
  // RouteFailure::Damaged): the network cannot be trusted past it.
  struct DamagedNetwork {
    Network network;
    RouteFailure failure;
    std::string start;
    std::string goal;
  };
  using Detail = std::variant<BadPairs, WriteFailure, OutOfMemory, DamagedNetwork>;

  static BatchError bad_pairs(ReaderError error, std::string path) {
    return BatchError(BadPairs{std::move(error), std::move(path)});
  }
  static BatchError write_failure(OsError os_error) noexcept {
    return BatchError(WriteFailure{os_error});
  }
  static BatchError out_of_memory(std::size_t requested) noexcept {
    return BatchError(OutOfMemory{requested});
  }
  static BatchError damaged_network(Network network, RouteFailure failure, std::string start,
                                    std::string goal) {
    return BatchError(
        DamagedNetwork{std::move(network), failure, std::move(start), std::move(goal)});
  }
  const Detail& detail() const noexcept { return detail_; }

 private:
  explicit BatchError(Detail detail) : detail_(std::move(detail)) {}
  Detail detail_;
};

// The line a user reads for `error`, without the program's name.
std::string describe(const BatchError& error);

// Answers every pair of `pairs` over `network` on options.jobs threads (at least one) and
// writes the header and one result line a pair to `out_fd`, in input order. Returns the number
// of pairs answered, or why the batch stopped: a bad pairs row or a search that met a damaged
// image (every result before that pair is written first), a failed write or memory. A pair that
// finds no route is a result, never an error. The output is the same bytes for every number of jobs
// and every window.
Expected<std::uint64_t, BatchError> run_batch(const Network& network, QueryPairReader& pairs,
                                              const QueryBatchOptions& options, int out_fd);

}  // namespace orvane
