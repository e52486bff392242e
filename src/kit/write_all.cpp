#include "kit/write_all.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace orvane {

Expected<void, OsError> write_all(int fd, std::string_view bytes) noexcept {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return unexpected(OsError{errno});
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return {};
}

Expected<void, OsError> write_all(int fd, std::span<const std::string_view> parts) noexcept {
  constexpr std::size_t kMostParts = 1024;  // IOV_MAX on Linux
  iovec vectors[kMostParts];
  std::size_t next = 0;     // the first part not wholly written
  std::size_t skipped = 0;  // bytes of it already written
  while (next < parts.size()) {
    std::size_t count = 0;
    for (std::size_t i = next; i < parts.size() && count < kMostParts; ++i) {
      const std::string_view part = i == next ? parts[i].substr(skipped) : parts[i];
      vectors[count++] = iovec{const_cast<char*>(part.data()), part.size()};
    }
    const ssize_t written = ::writev(fd, vectors, static_cast<int>(count));
    if (written < 0) {
      if (errno == EINTR) continue;
      return unexpected(OsError{errno});
    }
    // Past the parts written whole; a part cut short is taken up again where it was cut.
    auto left = static_cast<std::size_t>(written);
    while (next < parts.size() && left >= parts[next].size() - skipped) {
      left -= parts[next].size() - skipped;
      skipped = 0;
      ++next;
    }
    skipped += left;
  }
  return {};
}

}  // namespace orvane
