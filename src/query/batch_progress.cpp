#include "query/batch_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kit/write_all.h"

namespace orvane {

BatchProgress::BatchProgress(int fd, std::size_t width, LoadProgress::Clock clock) noexcept
    : fd_(fd), width_(width), clock_(clock), start_(clock()) {}

BatchProgress::~BatchProgress() {
  finish();
}

std::unique_ptr<BatchProgress> BatchProgress::for_terminal() {
  const char* term = std::getenv("TERM");
  if ((term != nullptr && std::string_view(term) == "dumb") || !::isatty(STDERR_FILENO) ||
      ::isatty(STDOUT_FILENO)) {
    return nullptr;
  }
  winsize size{};
  // Without a known width, update could not tell whether the line would wrap.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return nullptr;
  return std::make_unique<BatchProgress>(STDERR_FILENO, size.ws_col, monotonic_ns);
}

void BatchProgress::update(std::uint64_t answered) noexcept {
  if (finished_) return;
  const std::uint64_t now = clock_();
  const std::uint64_t elapsed = now - start_;
  if (elapsed <= LoadProgress::kQuietTime || now - last_draw_ < LoadProgress::kRedrawTime) return;
  last_draw_ = now;
  try {
    const std::uint64_t rate = answered * 1'000'000'000 / elapsed;
    std::string line = "orvane-query: " + std::to_string(answered);
    if (total_ >= answered && total_ > 0) line += " of " + std::to_string(total_);
    line += " pairs answered, " + std::to_string(rate) + " a second";
    if (total_ >= answered && total_ > 0 && rate > 0) {
      // Rounded up: "0 s left" while pairs remain would be a promise broken.
      const std::uint64_t left = (total_ - answered + rate - 1) / rate;
      line += ", " + std::to_string(left) + " s left";
    }
    // ASCII only, so bytes are columns; a line that would wrap cannot be redrawn in place.
    if (line.size() + 1 > width_) return;
    line = "\r" + line + "\x1b[K";
    static_cast<void>(write_all(fd_, line));
    drawn_ = true;
  } catch (...) {
    // Out of memory: the line is a courtesy, so it is skipped.
  }
}

void BatchProgress::finish() noexcept {
  if (finished_) return;
  finished_ = true;
  if (drawn_) static_cast<void>(write_all(fd_, "\r\x1b[K"));
}

}  // namespace orvane
