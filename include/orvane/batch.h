#pragma once
// Many routes of one network at once: the pairs grouped by start, each group answered by one
// search (Searcher::routes_from), the groups shared out among threads that share the network.
// PairBatch is the one engine every face runs on (orvane-query, Python, Dask): pairs go in as
// they come, answers come out to a sink in input order.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/expected.h"
#include "orvane/network.h"
#include "orvane/search.h"

namespace orvane {

// What became of one pair of a batch: orvane-query's status column and the Python module's
// status arrays, one table for both. Damage is not among them: a batch stops at it.
enum class RouteStatus : std::int8_t {
  Ok = 0,
  NoRoute = 1,
  UnknownStart = 2,
  UnknownGoal = 3,
  FallingCycle = 4,
  TooLong = 5,
  OutOfMemory = 6,
};

// The statuses by value, with their names ("ok", "no_route", ...) as results spell them.
inline constexpr std::array<std::string_view, 7> kRouteStatusNames = {
    "ok",       "no_route",     "unknown_start", "unknown_goal", "falling_cycle",
    "too_long", "out_of_memory"};

// REQUIRES: `answer` is not a Damaged failure.
RouteStatus status_of(const Expected<Route, RouteFailure>& answer) noexcept;

inline std::string_view status_name(RouteStatus status) noexcept {
  return kRouteStatusNames[static_cast<std::size_t>(status)];
}

struct RoutePair {
  std::string_view start;
  std::string_view goal;
};

using RouteAnswer = Expected<Route, RouteFailure>;

// What a PairBatch hands its answers to. Its calls may throw nothing but std::bad_alloc, and
// that from prepare() only (the batch then ends out of memory at that pair).
class BatchSink {
 public:
  // The most deliveries between two calls of end_of_run(): a sink that gathers a run can
  // make room for it once.
  static constexpr std::size_t kMostRun = 4096;

  virtual ~BatchSink() = default;
  // Called on the answering threads, several at once and in no order, once for each pair
  // before it is delivered: the place to do per-pair work that need not wait for its turn
  // (render a result line, say). What it appends to `held` (empty when called) is kept with
  // the answer, in the answering thread's own blocks of memory (no allocation a pair), and
  // handed to deliver(). `pair`'s names live until its delivery.
  virtual void prepare(std::uint64_t index, const RoutePair& pair, const RouteAnswer& answer,
                       std::string& held) {
    (void)index, (void)pair, (void)answer, (void)held;
  }
  // Called in input order, one call at a time, once for each pair: `answer` is the sink's to
  // take, and `held` (what prepare() made) stays valid until end_of_run() returns. Returns
  // false to end the batch (a failed write); no pair after it is delivered.
  virtual bool deliver(std::uint64_t index, const RoutePair& pair, RouteAnswer& answer,
                       std::string_view held) = 0;
  // Called after each run of deliveries (the answers ready in a row), before the next run: a
  // writer sends what it gathered. Returns false to end the batch.
  virtual bool end_of_run() { return true; }
  // Whether deliver() reads the answer. A sink that made all it needs in prepare() says no, and
  // the answer is freed there, on the thread that made it, instead of waiting for its turn.
  virtual bool keeps_answers() const noexcept { return true; }
};

// The sink of a batch whose answers are wanted as a list: each answer is put at its pair's
// index of `answers`, which must have a place for every pair and outlive the batch.
class AnswersInPlace final : public BatchSink {
 public:
  explicit AnswersInPlace(std::vector<RouteAnswer>& answers) noexcept : answers_(answers) {}
  bool deliver(std::uint64_t index, const RoutePair&, RouteAnswer& answer,
               std::string_view) override {
    answers_[static_cast<std::size_t>(index)] = std::move(answer);
    return true;
  }

 private:
  std::vector<RouteAnswer>& answers_;
};

struct BatchOptions {
  // Threads that answer (0 is taken as 1), fewer where the system gives fewer, and never more
  // than there are starts to answer; should it give none, the calling thread answers. The
  // answers are the same for every number.
  unsigned jobs = 1;
  // Pairs gathered before add() hands them out (at most 2^31); pairs sharing a start within
  // one window are answered by one search. Once two windows' worth of pairs are handed out
  // and not delivered, add() and flush() wait for room, so a slow sink holds the reading back
  // and memory does not grow with the batch.
  std::size_t window = std::size_t{1} << 20;
  // With `nearest`, the batch answers for each pair's start the nearest goal of `nearest_of`
  // (the pairs' own goals are not read): answer i is the route or the failure of
  // Searcher(network).nearest(start i, nearest_of), and the goal the sink is handed is the one
  // chosen (empty for a failure). The names must outlive the batch.
  std::vector<std::string_view> nearest_of;
  bool nearest = false;
  // Set from any thread to end the batch early: no start is answered after it is seen, and the
  // answers in order up to the first one missing are still delivered.
  const std::atomic<bool>* stop = nullptr;
  // Called after each run of deliveries with the number of pairs delivered so far, on the
  // delivering thread, one call at a time. It must not throw.
  std::function<void(std::uint64_t delivered)> progress;
};

// Why a batch ended before it delivered every pair; the pairs before `delivered` were.
class BatchEnd {
 public:
  // The search for pair `delivered` met a damaged part of an image (`failure` is
  // RouteFailure::Damaged): nothing past it is trusted.
  struct Damaged {
    RouteFailure failure;
    std::string start;
    std::string goal;
  };
  // The stop flag was seen.
  struct Stopped {};
  // The sink refused a delivery or the end of a run.
  struct SinkFailed {};
  // A request for `requested` bytes failed outside a search (a search's own shortage is the
  // out-of-memory answer of its pair).
  struct OutOfMemory {
    std::size_t requested;
  };
  using Detail = std::variant<Damaged, Stopped, SinkFailed, OutOfMemory>;

  static BatchEnd damaged(std::uint64_t delivered, RouteFailure failure, std::string start,
                          std::string goal) {
    return BatchEnd(delivered, Damaged{failure, std::move(start), std::move(goal)});
  }
  static BatchEnd stopped(std::uint64_t delivered) noexcept {
    return BatchEnd(delivered, Stopped{});
  }
  static BatchEnd sink_failed(std::uint64_t delivered) noexcept {
    return BatchEnd(delivered, SinkFailed{});
  }
  static BatchEnd out_of_memory(std::uint64_t delivered, std::size_t requested) noexcept {
    return BatchEnd(delivered, OutOfMemory{requested});
  }
  std::uint64_t delivered() const noexcept { return delivered_; }
  const Detail& detail() const noexcept { return detail_; }

 private:
  BatchEnd(std::uint64_t delivered, Detail detail) : delivered_(delivered), detail_(detail) {}
  std::uint64_t delivered_;
  Detail detail_;
};

// The batch engine. Pairs are added as they come and handed out a window at a time, each
// window grouped by start and its groups shared out among the threads, one Searcher each over
// the shared network. Answer i is exactly Searcher(network).route(start i, goal i), delivered
// to the sink in input order as soon as every answer before it is. The network and the sink
// must outlive the batch. Not thread-safe itself: one thread adds, flushes and finishes.
class PairBatch {
 public:
  PairBatch(const Network& network, BatchSink& sink, BatchOptions options = {});
  // Ends the batch as finish() does, first setting it to stop.
  ~PairBatch();
  PairBatch(const PairBatch&) = delete;
  PairBatch& operator=(const PairBatch&) = delete;

  // Adds a pair, copying its names; hands the window out once it holds options.window pairs,
  // waiting for room first. Throws std::bad_alloc where the names cannot be held or grouped.
  void add(std::string_view start, std::string_view goal);
  // Hands out the pairs gathered so far, waiting for room first: a reader answering a pipe
  // line by line calls it before a read that may wait.
  void flush();
  // Hands out what is gathered and waits up to `timeout` for every pair to be delivered (or
  // the batch to end); true once nothing is left to wait for. Lets a caller that must answer
  // signals (Python's Ctrl-C) wait in slices.
  bool wait_for(std::chrono::milliseconds timeout);
  // Hands out what is gathered, waits for every answer and returns the number of pairs
  // delivered, or why the batch ended early. Call once; nothing may be added after it. Throws
  // std::bad_alloc where the last window's grouping cannot be held.
  Expected<std::uint64_t, BatchEnd> finish();
  // Whether the batch has ended early (a refusing sink, damage, memory, the stop flag): pairs
  // added now are let go unanswered, and a reader should stop reading.
  bool ended() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole of `pairs` as one PairBatch, grouped at once. Answer i is exactly
// Searcher(network).route(pairs[i].start, pairs[i].goal), whatever `jobs` is (threads as
// BatchOptions::jobs says). Where the batch ends early, every answer from there on is the
// reason: the damage met at that pair, or out of memory where a request failed outside a
// search. Throws std::bad_alloc only when the pairs or the answers themselves cannot be held.
std::vector<Expected<Route, RouteFailure>> route_pairs(const Network& network,
                                                       std::span<const RoutePair> pairs,
                                                       unsigned jobs);

// The answers from every start to every goal, row by row.
struct RouteMatrix {
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::vector<Expected<Route, RouteFailure>> answers;

  const Expected<Route, RouteFailure>& at(std::size_t row, std::size_t column) const noexcept {
    return answers[row * columns + column];
  }
};

// Answer (i, j) is exactly Searcher(network).route(starts[i], goals[j]), whatever `jobs` is:
// one search for each distinct start, towards every goal, shared out as route_pairs shares
// out its groups, with the same failures.
RouteMatrix route_matrix(const Network& network, std::span<const std::string_view> starts,
                         std::span<const std::string_view> goals, unsigned jobs);

// Answer i is exactly Searcher(network).nearest(starts[i], goals), whatever `jobs` is: one
// search for each distinct start, shared out as route_pairs shares out its groups.
std::vector<Expected<NearestRoute, RouteFailure>> route_nearest(
    const Network& network, std::span<const std::string_view> starts,
    std::span<const std::string_view> goals, unsigned jobs);

}  // namespace orvane
