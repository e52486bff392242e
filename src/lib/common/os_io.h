#pragma once
// Errors the operating system reports, their text, and the write loop every stage that writes
// to a descriptor shares.

#include <string>
#include <string_view>

#include "common/expected.h"

namespace orvane {

// A failure reported by the operating system, as errno.
struct OsError {
  int code = 0;
  friend bool operator==(const OsError&, const OsError&) = default;
};

// "<system text> (os error N)", the system text as strerror gives it.
std::string describe(OsError error);

// Hands all of `bytes` to file descriptor `fd`, retrying short and interrupted writes. A write
// refused with EBADF counts as done (a descriptor open but not for writing drops the bytes).
// Any other failure returns its errno; bytes written before it stay written.
Expected<void, OsError> write_all(int fd, std::string_view bytes) noexcept;

}  // namespace orvane
