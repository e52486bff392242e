// The batch engine: windows of pairs, grouped by start, answered by a pool of threads and
// delivered in input order by whichever thread completes the run of answers at the front.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "batch/held_text.h"
#include "batch/pair_window.h"
#include "common/allocation_failure.h"
#include "network/network_damage.h"
#include "network/network_view.h"
#include "orvane/batch.h"

namespace orvane {
namespace {

constexpr std::uint64_t kNever = ~std::uint64_t{0};
// A window's places are 32-bit.
constexpr std::size_t kMostWindow = std::size_t{1} << 31;
// Answers delivered between two looks at the slots.
constexpr std::size_t kMostRun = BatchSink::kMostRun;

// An answer waiting for its turn.
struct Slot {
  bool ready = false;
  std::int64_t chosen = -1;  // of a nearest batch: the goal taken
  RouteAnswer answer = unexpected(RouteFailure::no_route());
  HeldText held;
};

// An answer on its way from a worker to the slots.
struct Found {
  std::uint64_t index;
  Slot slot;
};

}  // namespace

struct PairBatch::State {
  State(const Network& net, BatchSink& out, BatchOptions opts)
      : network(net),
        sink(out),
        options(std::move(opts)),
        window_size(std::clamp<std::size_t>(options.window, 1, kMostWindow)),
        hasher(draw_name_hash_key()),
        keeps_answers(out.keeps_answers()) {
    run.reserve(kMostRun);
    run_pairs.reserve(kMostRun);
    if (!options.nearest) return;
    // The goals looked up once for the whole batch; damage met there is every answer.
    nearest_ids.reserve(options.nearest_of.size());
    try {
      for (const std::string_view goal : options.nearest_of)
        nearest_ids.push_back(network.view().find(goal).value_or(kNoNode));
    } catch (const NetworkDamage& damage) {
      nearest_damage = RouteFailure::damaged(damage.check, damage.offset);
    }
  }

  const Network& network;
  BatchSink& sink;
  BatchOptions options;
  std::size_t window_size;
  NameHasher hasher;
  bool keeps_answers;
  std::unique_ptr<PairWindow> gathering;  // the caller's alone
  std::vector<NodeId> nearest_ids;
  std::optional<RouteFailure> nearest_damage;

  std::mutex mutex;
  std::condition_variable work_or_close;   // wakes the workers
  std::condition_variable delivered_some;  // wakes the caller
  // Whether the caller waits for room; else only a settled batch is worth waking it for (a
  // wake a run would cost a batch of small searches a context switch each).
  int waiting_for_room = 0;
  std::vector<std::thread> threads;
  bool no_more_threads = false;
  std::size_t groups_handed_out = 0;
  bool closed = false;
  // Handed out and not wholly delivered, oldest first; the groups not yet taken are those of
  // windows[open] from next_group on, then every later window's.
  std::deque<std::unique_ptr<PairWindow>> windows;
  std::size_t open = 0;
  std::size_t next_group = 0;
  std::size_t answering = 0;                // chunks taken and not yet deposited
  std::optional<Searcher> caller_searcher;  // where no thread could be started

  std::uint64_t submitted = 0;  // pairs handed out
  std::uint64_t taken = 0;      // the index of slots.front()
  std::uint64_t delivered = 0;  // pairs the sink has had
  std::deque<Slot> slots;
  bool draining = false;
  std::vector<Slot*> run;      // the drainer's alone: the front slots it is delivering
  std::size_t delivering = 0;  // how many: slots.front() on, they may not be dropped
  std::vector<RoutePair> run_pairs;
  // The first pair not to deliver: damage met, memory that ran out.
  std::uint64_t stop_at = kNever;
  std::optional<BatchEnd> end;
  bool sink_failed = false;
  bool stopping = false;  // the stop flag was seen

  bool stop_flag() const noexcept {
    return options.stop != nullptr && options.stop->load(std::memory_order_relaxed);
  }
  // Whether no more answers will be delivered. REQUIRES: the lock.
  bool ended() const noexcept { return sink_failed || stopping || delivered >= stop_at; }
  bool work_left() const noexcept { return open < windows.size(); }
  // Whether every pair handed out is delivered or never will be. REQUIRES: the lock.
  bool settled() const noexcept {
    return delivered == submitted ||
           ((ended() || taken >= stop_at) && !work_left() && answering == 0 && !draining);
  }

  // Pair `place` of `window` as the sink sees it: in a nearest batch, with the goal chosen.
  RoutePair pair_of(const PairWindow& window, std::size_t place, std::int64_t chosen) const {
    RoutePair pair = window.pair(place);
    if (options.nearest)
      pair.goal =
          chosen < 0 ? std::string_view{} : options.nearest_of[static_cast<std::size_t>(chosen)];
    return pair;
  }
  void hand_out(std::unique_lock<std::mutex>& lock);
  void start_threads();
  void work(bool caller);
  // What one answering thread keeps from chunk to chunk.
  struct Hands {
    std::vector<Found> found;
    std::vector<std::string_view> goals;
    std::string scratch;  // what prepare() makes, before it is kept
    HeldWriter held;
  };
  void answer_chunk(Searcher& searcher, const PairWindow& window, std::size_t begin,
                    std::size_t end, Hands& hands);
  void deposit(std::unique_lock<std::mutex>& lock, std::vector<Found>& found);
  void drain(std::unique_lock<std::mutex>& lock);
  void end_at(std::uint64_t index, BatchEnd reason);
};

// Pair `index` and those after it are not delivered. REQUIRES: the lock; index >= taken +
// delivering (a pair met now was not ready, so it is past those being delivered).
void PairBatch::State::end_at(std::uint64_t index, BatchEnd reason) {
  if (index >= stop_at) return;
  stop_at = index;
  end.emplace(std::move(reason));
  slots.resize(static_cast<std::size_t>(std::min<std::uint64_t>(slots.size(), stop_at - taken)));
}

// Waits for room, then hands the gathered window to the workers. REQUIRES: the lock.
void PairBatch::State::hand_out(std::unique_lock<std::mutex>& lock) {
  if (!gathering || gathering->size() == 0) return;
  const std::uint64_t count = gathering->size();
  const std::uint64_t most = 2 * std::uint64_t{window_size};
  ++waiting_for_room;
  delivered_some.wait(lock, [&] { return ended() || submitted + count - delivered <= most; });
  --waiting_for_room;
  if (ended() || taken + delivering >= stop_at) {
    // Nothing handed out now would be delivered: the pairs are let go, not queued, but still
    // counted, so that finish() says the batch ended early.
    submitted += count;
    gathering.reset();
    return;
  }
  gathering->group();
  groups_handed_out += gathering->group_count();
  windows.push_back(std::move(gathering));
  submitted += count;
  start_threads();
  work_or_close.notify_all();
  if (threads.empty()) {
    // No thread could be started: the caller answers.
    lock.unlock();
    work(true);
    lock.lock();
  }
}

void PairBatch::State::start_threads() {
  const std::size_t want = std::min<std::size_t>(std::max(options.jobs, 1u), groups_handed_out);
  while (!no_more_threads && threads.size() < want) {
    try {
      threads.emplace_back([this] { work(false); });
    } catch (const std::system_error&) {
      no_more_threads = true;  // fewer threads than asked: the same answers
    } catch (const std::bad_alloc&) {
      no_more_threads = true;
    }
  }
}

void PairBatch::State::answer_chunk(Searcher& searcher, const PairWindow& window, std::size_t begin,
                                    std::size_t end_group, Hands& hands) {
  std::vector<Found>& found = hands.found;
  std::vector<std::string_view>& goals = hands.goals;
  for (std::size_t g = begin; g < end_group && !stop_flag(); ++g) {
    const std::span<const std::uint32_t> places = window.group_pairs(g);
    const std::string_view start = window.group_start(g);
    std::int64_t chosen = -1;
    const auto take = [&](std::uint32_t place, RouteAnswer&& answer) {
      const std::uint64_t index = window.first() + place;
      if (!answer && answer.error().kind() == RouteFailure::Kind::Damaged) {
        const RoutePair pair = window.pair(place);
        BatchEnd damage = BatchEnd::damaged(index, answer.error(), std::string(pair.start),
                                            std::string(pair.goal));
        std::lock_guard lock(mutex);
        end_at(index, std::move(damage));
        return;
      }
      Found& item = found.emplace_back(Found{index, Slot{true, chosen, std::move(answer), {}}});
      hands.scratch.clear();
      sink.prepare(index, pair_of(window, place, chosen), item.slot.answer, hands.scratch);
      item.slot.held = hands.held.keep(hands.scratch);
      if (!keeps_answers) item.slot.answer = unexpected(RouteFailure::no_route());
      // A start with a great many goals goes out in pieces, so its answers wait in one place
      // (the slots), not in two.
      if (found.size() >= kMostRun) {
        std::unique_lock lock(mutex);
        deposit(lock, found);
      }
    };
    if (options.nearest) {
      Expected<NearestRoute, RouteFailure> nearest =
          nearest_damage ? Expected<NearestRoute, RouteFailure>(unexpected(*nearest_damage))
                         : searcher.nearest(start, nearest_ids);
      if (nearest) chosen = static_cast<std::int64_t>(nearest->goal);
      for (const std::uint32_t place : places) {
        take(place,
             nearest ? RouteAnswer(nearest->route) : RouteAnswer(unexpected(nearest.error())));
      }
      continue;
    }
    if (places.size() == 1) {
      take(places[0], searcher.route(start, window.pair(places[0]).goal));
      continue;
    }
    goals.clear();
    for (const std::uint32_t place : places)
      goals.push_back(window.pair(place).goal);
    std::vector<RouteAnswer> answers = searcher.routes_from(start, goals);
    for (std::size_t k = 0; k < places.size(); ++k)
      take(places[k], std::move(answers[k]));
  }
}

void PairBatch::State::work(bool caller) {
  std::optional<Searcher> own;
  Hands hands;
  std::vector<Found>& found = hands.found;
  std::unique_lock lock(mutex);
  for (;;) {
    if (!stopping && stop_flag()) stopping = true;
    if (!work_left() || stopping || sink_failed) {
      if ((stopping || sink_failed) && work_left()) {
        open = windows.size();  // nothing more is answered
        next_group = 0;
      }
      // The last chunks may all have been skipped: the caller may be waiting for this.
      if (settled()) delivered_some.notify_all();
      if (caller || closed) return;
      work_or_close.wait(lock, [&] { return closed || work_left(); });
      continue;
    }
    // A chunk of groups: a few for each thread of the window, so the lock is taken rarely
    // and the last groups still spread.
    const PairWindow& window = *windows[open];
    const std::size_t threads_now = std::max<std::size_t>(threads.size(), 1);
    const std::size_t chunk =
        std::clamp<std::size_t>(window.group_count() / (threads_now * 8), 1, 64);
    const std::size_t begin = next_group;
    const std::size_t end_group = std::min(window.group_count(), begin + chunk);
    next_group = end_group;
    if (next_group == window.group_count()) {
      ++open;
      next_group = 0;
    }
    // A group's places rise, so its first says whether any of it would be delivered.
    if (window.first() + window.group_pairs(begin)[0] >= stop_at) continue;
    ++answering;
    lock.unlock();
    found.clear();
    try {
      Searcher* searcher = nullptr;
      if (caller) {
        if (!caller_searcher) caller_searcher.emplace(network);
        searcher = &*caller_searcher;
      } else {
        if (!own) own.emplace(network);
        searcher = &*own;
      }
      answer_chunk(*searcher, window, begin, end_group, hands);
      lock.lock();
      deposit(lock, found);
    } catch (const std::bad_alloc&) {
      // Answers of this chunk cannot be held: the batch ends at its first pair not delivered
      // (every pair of it not deposited is at or past what was delivered).
      const std::size_t requested = last_failed_request();
      found.clear();
      if (!lock.owns_lock()) lock.lock();
      std::uint64_t first = kNever;
      for (std::size_t g = begin; g < end_group; ++g)
        first = std::min(first, window.first() + window.group_pairs(g)[0]);
      first = std::max(first, taken + delivering);
      end_at(first, BatchEnd::out_of_memory(first, requested));
      drain(lock);
    }
    --answering;
    if (settled()) delivered_some.notify_all();
  }
}

// REQUIRES: the lock, held again on return.
void PairBatch::State::deposit(std::unique_lock<std::mutex>& lock, std::vector<Found>& found) {
  for (Found& item : found) {
    if (item.index >= stop_at || item.index < taken) continue;
    const auto at = static_cast<std::size_t>(item.index - taken);
    if (slots.size() <= at) slots.resize(at + 1);
    slots[at] = std::move(item.slot);
  }
  found.clear();
  drain(lock);
}

// Delivers the run of ready answers at the front, outside the lock, unless another thread is
// already at it (it will see these too). The run's slots stay in place while the sink has them
// (a deque's elements do not move as others are added behind them) and are popped after, so
// nothing is moved a pair. Runs are cut at kMostRun so that their lists, made once, never grow
// here. REQUIRES: the lock, held again on return.
void PairBatch::State::drain(std::unique_lock<std::mutex>& lock) {
  if (draining) return;
  draining = true;
  while (!sink_failed && !slots.empty() && slots.front().ready && taken < stop_at) {
    const std::uint64_t first = taken;
    run.clear();
    run_pairs.clear();
    std::size_t w = 0;
    for (std::size_t n = 0;
         n < kMostRun && n < slots.size() && slots[n].ready && first + n < stop_at; ++n) {
      while (windows[w]->first() + windows[w]->size() <= first + n)
        ++w;
      run_pairs.push_back(pair_of(
          *windows[w], static_cast<std::size_t>(first + n - windows[w]->first()), slots[n].chosen));
      run.push_back(&slots[n]);
    }
    delivering = run.size();
    lock.unlock();
    bool ok = true;
    std::size_t done = 0;
    try {
      for (; done < run.size() && ok; ++done)
        ok = sink.deliver(first + done, run_pairs[done], run[done]->answer, run[done]->held.view());
      ok = ok && sink.end_of_run();
      if (options.progress) options.progress(first + done);
    } catch (...) {
      ok = false;  // a sink that breaks its word ends the batch, rather than leave it hanging
    }
    lock.lock();
    for (std::size_t k = 0; k < run.size(); ++k)
      slots.pop_front();
    taken = first + run.size();
    delivering = 0;
    delivered = first + done;
    if (!ok) sink_failed = true;
    // Windows wholly delivered are freed; none is looked at again. Those from windows[open]
    // on still have groups to take.
    while (open > 0 && windows.front()->first() + windows.front()->size() <= delivered) {
      windows.pop_front();
      --open;
    }
    if (waiting_for_room > 0 || ended()) delivered_some.notify_all();
  }
  draining = false;
  if (settled()) delivered_some.notify_all();
}

PairBatch::PairBatch(const Network& network, BatchSink& sink, BatchOptions options)
    : state_(std::make_unique<State>(network, sink, std::move(options))) {}

PairBatch::~PairBatch() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->gathering.reset();
  }
  (void)finish();
}

void PairBatch::add(std::string_view start, std::string_view goal) {
  State& s = *state_;
  if (!s.gathering) s.gathering = std::make_unique<PairWindow>(s.submitted, s.hasher);
  s.gathering->add(start, goal);
  if (s.gathering->size() >= s.window_size) flush();
}

void PairBatch::flush() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.hand_out(lock);
}

bool PairBatch::ended() const {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.ended() || s.stop_at != kNever || s.stop_flag();
}

bool PairBatch::wait_for(std::chrono::milliseconds timeout) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.hand_out(lock);
  if (s.stop_flag() && !s.stopping) {
    s.stopping = true;
    s.work_or_close.notify_all();
  }
  return s.delivered_some.wait_for(lock, timeout, [&] { return s.settled(); });
}

Expected<std::uint64_t, BatchEnd> PairBatch::finish() {
  State& s = *state_;
  {
    std::unique_lock lock(s.mutex);
    s.hand_out(lock);
    s.delivered_some.wait(lock, [&] {
      if (s.stop_flag() && !s.stopping) {
        s.stopping = true;
        s.work_or_close.notify_all();
      }
      return s.settled();
    });
    s.closed = true;
  }
  s.work_or_close.notify_all();
  for (std::thread& thread : s.threads)
    thread.join();
  s.threads.clear();
  std::lock_guard lock(s.mutex);
  if (s.sink_failed) return unexpected(BatchEnd::sink_failed(s.delivered));
  if (s.end && s.delivered == s.end->delivered()) return unexpected(*s.end);
  if (s.delivered < s.submitted) return unexpected(BatchEnd::stopped(s.delivered));
  return s.delivered;
}

}  // namespace orvane
