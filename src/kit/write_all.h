#pragma once
// The loop every program's write to a descriptor shares.

#include <span>
#include <string_view>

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

}  // namespace orvane
