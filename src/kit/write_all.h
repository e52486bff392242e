#pragma once
// The loop every program's write to a descriptor shares.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/expected.h"
#include "orvane/os_error.h"

namespace orvane {

// Hands all of `bytes` to file descriptor `fd`, retrying short and interrupted writes. Any
// failure returns its errno, EBADF too (a standard output open but not for writing loses what
// is written to it, and must not pass for success); bytes written before it stay written.
Expected<void, OsError> write_all(int fd, std::string_view bytes) noexcept;

// The same for `parts` written one after another, as one writev a 1 024 parts at most: no copy
// into one buffer. The texts must stay put until it returns.
Expected<void, OsError> write_all(int fd, std::span<const std::string_view> parts) noexcept;

// Texts gathered to leave together, by one write_all of their parts: a run of result lines, say.
// The first failure is kept; nothing is written after it.
class GatheredWrites {
 public:
  // Room for `parts` parts, so that add() of that many cannot fail.
  void reserve(std::size_t parts) { parts_.reserve(parts); }
  // REQUIRES: room for it (reserve), and `text` stays put until flush() returns.
  void add(std::string_view text) noexcept { parts_.push_back(text); }
  // Writes what was added to `fd`, and forgets it; false where the write failed.
  bool flush(int fd) noexcept {
    if (parts_.empty() || failure_) return !failure_;
    Expected<void, OsError> written = write_all(fd, parts_);
    parts_.clear();
    if (!written) failure_ = written.error();
    return !failure_;
  }
  const std::optional<OsError>& failure() const noexcept { return failure_; }

 private:
  std::vector<std::string_view> parts_;
  std::optional<OsError> failure_;
};

}  // namespace orvane
