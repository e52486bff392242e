#pragma once
// orvane-query --series: every pair answered at every snapshot of a series manifest, the
// snapshots in time order and the pairs in input order, each line led by the snapshot's time.

#include <cstdint>
#include <functional>

#include "orvane/expected.h"
#include "orvane/query_pairs.h"
#include "orvane/result_format.h"
#include "orvane/series.h"
#include "query/query_error.h"

namespace orvane {

struct SeriesQueryOptions {
  ResultFormat format = ResultFormat::Jsonl;
  unsigned jobs = 1;
  // Write an answer only where it differs (route, status or cost, bit for bit) from the same
  // pair's answer at the snapshot before; every answer at the first snapshot.
  bool changes = false;
  // Called with the number of answers given so far (written or not), after each run of them;
  // must not throw.
  std::function<void(std::uint64_t)> progress;
};

// Reads every pair of `pairs` into memory once, then for each snapshot of `manifest` opens its
// image or loads its link files (the next one while the current one is answered) and answers
// every pair by the library's PairBatch, writing to `out_fd` the CSV header ("Time," before the
// single run's) and a line an answer: JSON `{"time":T,"start":...}` or CSV `T,Start,...`, with
// T as the manifest wrote it and the rest exactly the single run's line on that snapshot. The
// bytes are the same for every number of jobs. Returns the number of lines written, or the
// first failure: a bad pairs row (before anything is written), a snapshot that does not load or
// open, damage, a failed write or memory.
Expected<std::uint64_t, QueryError> run_series(const SeriesManifest& manifest,
                                               QueryPairReader& pairs,
                                               const SeriesQueryOptions& options, int out_fd);

}  // namespace orvane
