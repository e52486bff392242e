#include "query/query_series.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kit/write_all.h"
#include "orvane/batch.h"
#include "orvane/image.h"
#include "orvane/memory.h"
#include "query/query_command_line.h"

namespace orvane {
namespace {

// What a line is compared by under --changes, ahead of its text in the held bytes: the cost's
// bits, which the text (NaN without its sign or payload) does not always keep.
constexpr std::size_t kKeyBytes = sizeof(std::uint64_t);

// Every pair, read once: the names in one block, viewed by the pairs, so that no snapshot
// reads or copies a name again.
struct PairList {
  std::string names;
  std::vector<std::size_t> ends;  // start end, goal end, for each pair
  std::vector<RoutePair> pairs;
};

Expected<PairList, QueryError> read_pairs(QueryPairReader& reader) {
  PairList list;
  for (;;) {
    QueryPair pair;
    const QueryPairReader::Outcome outcome = reader.next(pair);
    if (outcome == QueryPairReader::Outcome::End) break;
    if (outcome == QueryPairReader::Outcome::Error)
      return unexpected(QueryError::batch(BatchError::bad_pairs(reader.error(), reader.path())));
    list.names += pair.start;
    list.ends.push_back(list.names.size());
    list.names += pair.goal;
    list.ends.push_back(list.names.size());
  }
  list.pairs.reserve(list.ends.size() / 2);
  std::size_t begin = 0;
  const std::string_view names = list.names;
  for (std::size_t i = 0; i < list.ends.size(); i += 2) {
    const std::size_t middle = list.ends[i];
    const std::size_t end = list.ends[i + 1];
    list.pairs.push_back({names.substr(begin, middle - begin), names.substr(middle, end - middle)});
    begin = end;
  }
  return list;
}

Expected<Network, QueryError> open_snapshot(const SeriesManifest& manifest, std::size_t index) {
  const SeriesRow& row = manifest.rows[index];
  if (manifest.kind == SeriesKind::Images) return open_image_network(row.image);
  LoadOptions options;
  options.hash_files = false;  // no image is saved
  Expected<Network, LoadError> loaded = load_network(row.links, options);
  if (loaded) return std::move(*loaded);
  return unexpected(QueryError::load_failure(std::move(loaded.error())));
}

// The snapshot's network, made on a thread of its own where one can be had, else when asked.
std::future<Expected<Network, QueryError>> start_opening(const SeriesManifest& manifest,
                                                         std::size_t index) {
  try {
    return std::async(std::launch::async, open_snapshot, std::cref(manifest), index);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, open_snapshot, std::cref(manifest), index);
  }
}

// Each line is made on the thread that answered it, after its key; the lines go out in input
// order, one writev a run, each after its snapshot's time. Under --changes the keyed lines of
// one snapshot are kept to compare the next one's with, in two blocks used in turn.
class SeriesWriter final : public BatchSink {
 public:
  SeriesWriter(ResultFormat format, bool changes, int fd, std::size_t pairs)
      : format_(format), changes_(changes), fd_(fd) {
    pending_.reserve(2 * kMostRun);  // deliver() may not throw: a run never needs more
    if (changes_) {
      previous_ends_.reserve(pairs + 1);
      current_ends_.reserve(pairs + 1);
    }
  }

  // Starts the snapshot at `time_text` over `network`. Throws std::bad_alloc.
  void begin(const Network& network, std::string_view time_text, bool first) {
    network_ = &network;
    first_ = first;
    prefix_.clear();
    if (format_ == ResultFormat::Jsonl) prefix_ = "{\"time\":";
    prefix_ += time_text;
    prefix_ += ',';
    std::swap(previous_, current_);
    std::swap(previous_ends_, current_ends_);
    current_.clear();
    current_ends_.assign(1, 0);
  }

  void prepare(std::uint64_t, const RoutePair& pair, const RouteAnswer& answer,
               std::string& held) override {
    const std::uint64_t bits = answer ? std::bit_cast<std::uint64_t>(answer->cost) : 0;
    char key[kKeyBytes];
    std::memcpy(key, &bits, kKeyBytes);
    held.append(key, kKeyBytes);
    append_result(held, format_, *network_, pair.start, pair.goal, answer);
  }

  bool deliver(std::uint64_t index, const RoutePair&, RouteAnswer&,
               std::string_view held) override {
    if (changes_) {
      const auto i = static_cast<std::size_t>(index);
      const bool same = !first_ && i + 1 < previous_ends_.size() &&
                        std::string_view(previous_).substr(
                            previous_ends_[i], previous_ends_[i + 1] - previous_ends_[i]) == held;
      try {
        current_.append(held);  // grows only while the first snapshots are answered
      } catch (const std::bad_alloc&) {
        short_of_ = last_failed_request();
        return false;
      }
      current_ends_.push_back(current_.size());  // reserved for every pair
      if (same) return true;
    }
    // JSON's line loses its "{", which the prefix opened.
    const std::size_t skip = kKeyBytes + (format_ == ResultFormat::Jsonl ? 1 : 0);
    pending_.add(prefix_);
    pending_.add(held.substr(skip));
    ++written_;
    return true;
  }

  bool end_of_run() override { return pending_.flush(fd_); }

  bool write_header() {
    if (format_ != ResultFormat::Csv) return true;
    header_ = "Time,";
    header_ += result_header(format_);
    pending_.add(header_);
    return end_of_run();
  }

  bool keeps_answers() const noexcept override { return false; }
  const std::optional<OsError>& failure() const noexcept { return pending_.failure(); }
  std::optional<std::size_t> short_of() const noexcept { return short_of_; }
  std::uint64_t written() const noexcept { return written_; }

 private:
  ResultFormat format_;
  bool changes_;
  int fd_;
  const Network* network_ = nullptr;
  bool first_ = true;
  std::string prefix_;
  std::string header_;
  GatheredWrites pending_;
  std::string previous_, current_;
  std::vector<std::size_t> previous_ends_, current_ends_;
  std::uint64_t written_ = 0;
  std::optional<std::size_t> short_of_;
};

}  // namespace

Expected<std::uint64_t, QueryError> run_series(const SeriesManifest& manifest,
                                               QueryPairReader& pairs,
                                               const SeriesQueryOptions& options, int out_fd) {
  // The first snapshot loads while the pairs are read.
  std::future<Expected<Network, QueryError>> next = start_opening(manifest, 0);
  Expected<PairList, QueryError> list = read_pairs(pairs);
  if (!list) return unexpected(std::move(list.error()));
  const std::size_t count = list->pairs.size();

  SeriesWriter writer(options.format, options.changes, out_fd, count);
  if (!writer.write_header())
    return unexpected(QueryError::batch(BatchError::write_failure(*writer.failure())));
  std::uint64_t answered = 0;
  for (std::size_t s = 0; s < manifest.rows.size(); ++s) {
    Expected<Network, QueryError> network = next.get();
    if (!network) return unexpected(std::move(network.error()));
    if (s + 1 < manifest.rows.size()) next = start_opening(manifest, s + 1);
    writer.begin(*network, manifest.rows[s].time_text, s == 0);

    BatchOptions engine;
    engine.jobs = options.jobs;
    engine.window = std::clamp<std::size_t>(count, 1, std::size_t{1} << 20);
    if (options.progress) {
      engine.progress = [&options, answered](std::uint64_t delivered) {
        options.progress(answered + delivered);
      };
    }
    Expected<std::uint64_t, BatchEnd> end = [&] {
      PairBatch batch(*network, writer, engine);
      for (const RoutePair& pair : list->pairs)
        batch.add(pair.start, pair.goal);
      return batch.finish();
    }();
    if (writer.failure())
      return unexpected(QueryError::batch(BatchError::write_failure(*writer.failure())));
    if (writer.short_of())
      return unexpected(QueryError::batch(BatchError::out_of_memory(*writer.short_of())));
    // A file written to in place explains any failure the batch met.
    if (auto same = check_image_unchanged(*network); !same)
      return unexpected(QueryError::image(std::move(same.error())));
    if (!end) {
      const BatchEnd& why = end.error();
      if (const auto* damaged = std::get_if<BatchEnd::Damaged>(&why.detail()))
        return unexpected(QueryError::batch(BatchError::damaged_network(
            *network, damaged->failure, damaged->start, damaged->goal)));
      if (const auto* short_of = std::get_if<BatchEnd::OutOfMemory>(&why.detail()))
        return unexpected(QueryError::batch(BatchError::out_of_memory(short_of->requested)));
    }
    answered += count;
  }
  return writer.written();
}

}  // namespace orvane
