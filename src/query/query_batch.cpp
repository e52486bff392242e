#include "query/query_batch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "orvane/memory.h"
#include "orvane/search.h"
#include "program/write_all.h"

namespace orvane {
namespace {

// The pairs of one window that share a start: answered by one search.
struct Task {
  std::string start;
  std::vector<std::string> goals;
  std::vector<std::uint64_t> numbers;  // each goal's place in the input
};

// Results in input order: a result is held until every one before it is written, then the
// run of ready results goes out in one write. Writing happens under the lock, which keeps the
// order and makes a slow reader of the output hold back the workers.
class OrderedOutput {
 public:
  OrderedOutput(int fd, const std::function<void(std::uint64_t)>& progress)
      : fd_(fd), progress_(progress) {}

  // Writes `bytes` before any result.
  void write_header(std::string_view bytes) {
    if (bytes.empty()) return;
    std::lock_guard lock(mutex_);
    write_locked(std::string(bytes));
  }

  void put(std::uint64_t number, std::string line) {
    std::lock_guard lock(mutex_);
    if (number >= stop_) return;
    const std::size_t slot = static_cast<std::size_t>(number - written_);
    if (ready_.size() <= slot) ready_.resize(slot + 1);
    ready_[slot] = std::move(line);
    if (slot != 0) return;
    std::string run;
    std::uint64_t count = 0;
    while (!ready_.empty() && ready_.front() && written_ + count < stop_) {
      run += *ready_.front();
      ready_.pop_front();
      ++count;
    }
    written_ += count;
    write_locked(std::move(run));
    if (progress_) progress_(written_);
    if (written_ == stop_) abandoned_ = true;
    changed_.notify_all();
  }

  // Result `number` ends the batch: every result before it is still written, none after.
  // Returns whether it is the earliest such result so far.
  bool stop_at(std::uint64_t number) {
    {
      std::lock_guard lock(mutex_);
      if (number >= stop_) return false;
      stop_ = number;
      if (ready_.size() > number - written_)
        ready_.resize(static_cast<std::size_t>(number - written_));
      if (written_ == stop_) abandoned_ = true;
    }
    changed_.notify_all();
    return true;
  }
  // Whether result `number` will never be written, the batch having stopped before it.
  bool stopped_before(std::uint64_t number) {
    std::lock_guard lock(mutex_);
    return number >= stop_;
  }

  // Waits until at most `most` of the first `submitted` results are unwritten, or writing
  // failed, or the batch was abandoned. Returns false in the last two cases.
  bool wait_until_unwritten_at_most(std::uint64_t submitted, std::uint64_t most) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || abandoned_ || submitted - written_ <= most; });
    return !failure_ && !abandoned_;
  }

  // Some results will never come (a worker ran out of memory): wakes the waiting reader.
  void abandon() noexcept {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    changed_.notify_all();
  }

  std::optional<OsError> failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  void write_locked(std::string bytes) {
    if (failure_) return;  // the results after a failed write are dropped
    if (auto written = write_all(fd_, bytes); !written) failure_ = written.error();
  }

  int fd_;
  const std::function<void(std::uint64_t)>& progress_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t written_ = 0;
  std::deque<std::optional<std::string>> ready_;  // results from number written_ on
  std::optional<OsError> failure_;
  bool abandoned_ = false;
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  std::uint64_t stop_ = kNever;  // the first result not to write
};

// The workers and the tasks waiting for them.
class WorkerPool {
 public:
  WorkerPool(const Network& network, ResultFormat format, OrderedOutput& output, unsigned jobs)
      : network_(network), format_(format), output_(output) {
    // Each Searcher is made on its own thread, so its scratch space is that thread's. Where
    // the system gives fewer threads than asked (a limit on processes or on memory), the
    // batch goes on with those it gave: the output is the same bytes for any number.
    for (unsigned i = 0; i < jobs; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error& failure) {
        if (threads_.empty()) no_thread_ = OsError{failure.code().value()};
        break;
      } catch (const std::bad_alloc&) {
        if (threads_.empty()) no_thread_ = OsError{ENOMEM};
        break;
      }
    }
  }
  ~WorkerPool() { finish(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::vector<Task>& tasks) {
    {
      std::lock_guard lock(mutex_);
      for (Task& task : tasks)
        tasks_.push_back(std::move(task));
    }
    tasks.clear();
    has_tasks_.notify_all();
  }

  // Lets the workers finish every task and waits for them.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    has_tasks_.notify_all();
    for (std::thread& thread : threads_)
      thread.join();
    threads_.clear();
  }

  // The size of the first memory request that failed in a worker, if one did.
  std::optional<std::size_t> out_of_memory() {
    std::lock_guard lock(mutex_);
    return out_of_memory_;
  }

  // Why not one worker could be started, if none was.
  std::optional<OsError> no_thread() const noexcept { return no_thread_; }

  // The earliest pair in input order whose search met a damaged image, if one did.
  std::optional<BatchError> damage() {
    std::lock_guard lock(mutex_);
    return damage_;
  }

 private:
  void work() {
    try {
      Searcher searcher(network_);
      for (;;) {
        Task task;
        {
          std::unique_lock lock(mutex_);
          has_tasks_.wait(lock, [&] { return closed_ || !tasks_.empty(); });
          if (tasks_.empty()) return;
          task = std::move(tasks_.front());
          tasks_.pop_front();
          if (out_of_memory_) continue;  // the batch is ending: skip the work
        }
        // Nothing of it would be written. A task's numbers rise, so its first tells.
        if (output_.failure() || output_.stopped_before(task.numbers.front())) continue;
        answer(searcher, task);
      }
    } catch (const std::bad_alloc&) {
      {
        std::lock_guard lock(mutex_);
        if (!out_of_memory_) out_of_memory_ = last_failed_request();
      }
      // The other workers drain the queue without working.
      output_.abandon();
    }
  }

  void answer(Searcher& searcher, const Task& task) {
    if (task.goals.size() == 1) {
      deliver(task, 0, searcher.route(task.start, task.goals[0]));
      return;
    }
    const std::vector<std::string_view> goals(task.goals.begin(), task.goals.end());
    const std::vector<Expected<Route, RouteFailure>> answers =
        searcher.routes_from(task.start, goals);
    for (std::size_t i = 0; i < answers.size(); ++i)
      deliver(task, i, answers[i]);
  }

  void deliver(const Task& task, std::size_t i, const Expected<Route, RouteFailure>& answer) {
    if (!answer && answer.error().kind() == RouteFailure::Kind::Damaged) {
      // Not a status of its pair: the network itself is damaged, and the batch stops there.
      const std::uint64_t number = task.numbers[i];
      if (output_.stop_at(number)) {
        BatchError damage =
            BatchError::damaged_network(network_, answer.error(), task.start, task.goals[i]);
        // Another worker may have stopped the batch earlier still between the two locks.
        std::lock_guard lock(mutex_);
        if (!damage_ || number < damage_number_) {
          damage_ = std::move(damage);
          damage_number_ = number;
        }
      }
      return;
    }
    std::string line;
    append_result(line, format_, network_, task.start, task.goals[i], answer);
    output_.put(task.numbers[i], std::move(line));
  }

  const Network& network_;
  ResultFormat format_;
  OrderedOutput& output_;
  std::mutex mutex_;
  std::condition_variable has_tasks_;
  std::deque<Task> tasks_;
  bool closed_ = false;
  std::optional<std::size_t> out_of_memory_;
  std::optional<BatchError> damage_;
  std::uint64_t damage_number_ = 0;  // the pair damage_ is for
  std::optional<OsError> no_thread_;
  std::vector<std::thread> threads_;
};

// Pairs read but not yet handed out, grouped by start in the order starts first appear.
class Window {
 public:
  void add(const QueryPair& pair, std::uint64_t number) {
    auto [at, fresh] = by_start_.try_emplace(std::string(pair.start), tasks_.size());
    if (fresh) tasks_.push_back(Task{at->first, {}, {}});
    Task& task = tasks_[at->second];
    task.goals.emplace_back(pair.goal);
    task.numbers.push_back(number);
    ++pairs_;
  }
  std::size_t pairs() const noexcept { return pairs_; }
  // Hands the tasks to `pool` and starts a new window.
  void submit(WorkerPool& pool) {
    pool.submit(tasks_);
    by_start_.clear();
    pairs_ = 0;
  }

 private:
  std::unordered_map<std::string, std::size_t> by_start_;
  std::vector<Task> tasks_;
  std::size_t pairs_ = 0;
};

}  // namespace

std::string describe(const BatchError& error) {
  if (const auto* bad = std::get_if<BatchError::BadPairs>(&error.detail())) {
    return "Error Parsing Query Pairs.: " + describe(bad->error, bad->path);
  }
  if (const auto* write = std::get_if<BatchError::WriteFailure>(&error.detail())) {
    return "cannot write the results to standard output: " + describe(write->os_error);
  }
  if (const auto* no_thread = std::get_if<BatchError::NoThread>(&error.detail())) {
    return "cannot start a thread to answer the pairs: " + describe(no_thread->os_error);
  }
  if (const auto* damaged = std::get_if<BatchError::DamagedNetwork>(&error.detail())) {
    return describe(damaged->failure, damaged->network, damaged->start, damaged->goal);
  }
  return "out of memory while answering the pairs: " +
         describe_failed_request(std::get<BatchError::OutOfMemory>(error.detail()).requested);
}

Expected<std::uint64_t, BatchError> run_batch(const Network& network, QueryPairReader& pairs,
                                              const BatchOptions& options, int out_fd) {
  OrderedOutput output(out_fd, options.progress);
  output.write_header(result_header(options.format));
  const bool whole = pairs.is_regular_file();
  const std::size_t window_size =
      std::max<std::size_t>(whole ? options.file_window : options.window, 1);
  const std::uint64_t most_unwritten = (whole ? 2 : 4) * std::uint64_t{window_size};

  std::optional<BatchError> stop;
  std::uint64_t submitted = 0;
  {
    WorkerPool pool(network, options.format, output, std::max(options.jobs, 1u));
    if (const std::optional<OsError> failure = pool.no_thread())
      return unexpected(BatchError::no_thread(*failure));
    Window window;
    const auto hand_out = [&] {
      if (window.pairs() == 0) return true;
      const std::uint64_t count = window.pairs();
      // Wait for room before the window goes out, so the reading never runs far ahead.
      if (!output.wait_until_unwritten_at_most(submitted, most_unwritten - count)) return false;
      window.submit(pool);
      submitted += count;
      return !pool.out_of_memory();
    };
    for (;;) {
      if ((window.pairs() >= window_size || pairs.may_wait()) && !hand_out()) break;
      QueryPair pair;
      const QueryPairReader::Outcome outcome = pairs.next(pair);
      if (outcome == QueryPairReader::Outcome::Pair) {
        window.add(pair, submitted + window.pairs());
        continue;
      }
      if (outcome == QueryPairReader::Outcome::Error)
        stop = BatchError::bad_pairs(pairs.error(), pairs.path());
      hand_out();
      break;
    }
    pool.finish();
    if (const std::optional<std::size_t> requested = pool.out_of_memory())
      return unexpected(BatchError::out_of_memory(*requested));
    if (std::optional<BatchError> damage = pool.damage()) stop = std::move(damage);
  }
  if (const std::optional<OsError> failure = output.failure())
    return unexpected(BatchError::write_failure(*failure));
  if (stop) return unexpected(std::move(*stop));
  return submitted;
}

}  // namespace orvane
