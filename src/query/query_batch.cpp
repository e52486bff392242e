#include "query/query_batch.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>

#include "kit/write_all.h"
#include "orvane/batch.h"
#include "orvane/memory.h"

namespace orvane {
namespace {

// Each result line is made on the thread that answered it; the lines go out in input order,
// one write a run of ready results.
class LineWriter final : public BatchSink {
 public:
  LineWriter(const Network& network, ResultFormat format, bool nearest, int fd,
             const std::function<void(std::uint64_t)>& progress)
      : network_(network), format_(format), nearest_(nearest), fd_(fd), progress_(progress) {
    pending_.reserve(kMostRun);  // deliver() may not throw: a run never needs more
  }

  void prepare(std::uint64_t, const RoutePair& pair, const RouteAnswer& answer,
               std::string& held) override {
    if (nearest_) {
      append_nearest_result(held, format_, network_, pair.start, pair.goal, answer);
    } else {
      append_result(held, format_, network_, pair.start, pair.goal, answer);
    }
  }
  // The lines stay where prepare() made them until the run is written (the engine keeps them
  // until end_of_run() returns): one writev for many, nothing copied.
  bool deliver(std::uint64_t index, const RoutePair&, RouteAnswer&,
               std::string_view held) override {
    pending_.add(held);
    written_ = index + 1;
    return true;
  }
  bool end_of_run() override {
    if (!pending_.flush(fd_)) return false;
    if (progress_) progress_(written_);
    return true;
  }
  // Writes `bytes` before any result.
  bool write_header(std::string_view bytes) {
    pending_.add(bytes);
    return end_of_run();
  }
  const std::optional<OsError>& failure() const noexcept { return pending_.failure(); }
  bool keeps_answers() const noexcept override { return false; }

 private:
  const Network& network_;
  ResultFormat format_;
  bool nearest_;
  int fd_;
  const std::function<void(std::uint64_t)>& progress_;
  GatheredWrites pending_;
  std::uint64_t written_ = 0;
};

}  // namespace

std::string describe(const BatchError& error) {
  if (const auto* bad = std::get_if<BatchError::BadPairs>(&error.detail())) {
    return "Error Parsing Query Pairs.: " + describe(bad->error, bad->path);
  }
  if (const auto* write = std::get_if<BatchError::WriteFailure>(&error.detail())) {
    return "cannot write the results to standard output: " + describe(write->os_error);
  }
  if (const auto* damaged = std::get_if<BatchError::DamagedNetwork>(&error.detail())) {
    return describe(damaged->failure, damaged->network, damaged->start, damaged->goal);
  }
  return "out of memory while answering the pairs: " +
         describe_failed_request(std::get<BatchError::OutOfMemory>(error.detail()).requested);
}

Expected<std::uint64_t, BatchError> run_batch(const Network& network, QueryPairReader& pairs,
                                              const QueryBatchOptions& options, int out_fd) {
  LineWriter writer(network, options.format, options.nearest, out_fd, options.progress);
  if (!writer.write_header(result_header(options.format)))
    return unexpected(BatchError::write_failure(*writer.failure()));
  BatchOptions engine;
  engine.jobs = options.jobs;
  engine.window = pairs.is_regular_file() ? options.file_window : options.window;
  engine.nearest = options.nearest;
  engine.nearest_of = options.nearest_of;
  PairBatch batch(network, writer, engine);

  std::optional<BatchError> bad_row;
  // Reading stops once the batch has ended early (a failed write, damage): nothing read after
  // it would be answered, and a reader of endless input would never end.
  for (std::uint64_t read = 0;; ++read) {
    if (pairs.may_wait()) batch.flush();
    if ((read % 1024 == 0 || pairs.may_wait()) && batch.ended()) break;
    QueryPair pair;
    const QueryPairReader::Outcome outcome = pairs.next(pair);
    if (outcome == QueryPairReader::Outcome::Pair) {
      batch.add(pair.start, pair.goal);
      continue;
    }
    if (outcome == QueryPairReader::Outcome::Error)
      bad_row = BatchError::bad_pairs(pairs.error(), pairs.path());
    break;
  }
  Expected<std::uint64_t, BatchEnd> answered = batch.finish();
  if (writer.failure()) return unexpected(BatchError::write_failure(*writer.failure()));
  if (!answered) {
    const BatchEnd& end = answered.error();
    if (const auto* damaged = std::get_if<BatchEnd::Damaged>(&end.detail()))
      return unexpected(
          BatchError::damaged_network(network, damaged->failure, damaged->start, damaged->goal));
    if (const auto* short_of = std::get_if<BatchEnd::OutOfMemory>(&end.detail()))
      return unexpected(BatchError::out_of_memory(short_of->requested));
  }
  if (bad_row) return unexpected(std::move(*bad_row));
  // No stop flag is given, so nothing else ends the batch early.
  return answered ? *answered : answered.error().delivered();
}

}  // namespace orvane
