#pragma once
// A sign of life on a terminal while a long batch runs: how many pairs are answered, of how
// many when that is known, how fast, and how long the rest will take.

#include <cstdint>
#include <memory>
#include <string_view>

#include "kit/load_progress.h"

namespace orvane {

// Draws "orvane-query: N pairs answered, R a second" on the terminal `fd` once the batch has
// run for more than LoadProgress::kQuietTime ("N of T pairs answered, R a second, S s left"
// once the total is known), redraws it at most every kRedrawTime, and erases it in finish()
// (or when destroyed). Nothing is drawn on a terminal narrower than the line.
class BatchProgress {
 public:
  BatchProgress(int fd, std::size_t width, LoadProgress::Clock clock) noexcept;
  ~BatchProgress();
  BatchProgress(const BatchProgress&) = delete;
  BatchProgress& operator=(const BatchProgress&) = delete;

  // A meter for standard error when it is a terminal that can erase a line and standard output
  // is not the terminal too (results would run through the line); else null.
  static std::unique_ptr<BatchProgress> for_terminal();

  // `answered` results are written: redraws the line if it is time. Not thread-safe: the
  // batch calls it under its output lock.
  void update(std::uint64_t answered) noexcept;
  // The batch has `total` pairs in all.
  void set_total(std::uint64_t total) noexcept { total_ = total; }
  // Erases the line, if one was drawn. Writes nothing after this.
  void finish() noexcept;

 private:
  int fd_;
  std::size_t width_;
  LoadProgress::Clock clock_;
  std::uint64_t start_;
  std::uint64_t last_draw_ = 0;
  std::uint64_t total_ = 0;  // 0: not known
  bool drawn_ = false;
  bool finished_ = false;
};

}  // namespace orvane
