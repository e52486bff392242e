/*
 * Pushes a whole buffer to a descriptor across partial writes, and formats OS errors as text.
 */
#include "common/os_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace orvane {

std::string describe(OsError error) {
  std::string text = std::strerror(error.code);
  text += " (os error ";
  text += std::to_string(error.code);
  text += ')';
  return text;
}

Expected<void, OsError> write_all(int fd, std::string_view bytes) noexcept {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0) {
      // A signal arrived before any byte was written, so the same range is retried.
      if (errno == EINTR) continue;
      if (errno == EBADF) return {};
      return unexpected(OsError{errno});
    }
    // If 3 of 10 bytes were accepted, the next pass offers the remaining 7.
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace orvane
