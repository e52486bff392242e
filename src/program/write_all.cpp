#include "program/write_all.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "orvane/text.h"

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

Expected<void, OsError> write_route(int fd, const Network& network,
                                    const std::vector<NodeId>& route) {
  // Two quotation marks and a line feed per name, plus a little room for escapes, so that a
  // route of ordinary names is built without growing the buffer.
  std::size_t estimate = 0;
  for (const NodeId id : route)
    estimate += network.name(id).size() + 3;
  std::string out;
  out.reserve(estimate + estimate / 8);
  for (const NodeId id : route) {
    append_quoted_form(out, network.name(id));
    out.push_back('\n');
  }
  // The whole route goes out through one write_all: few system calls, and whatever a failure
  // cuts off is the tail of the route, never a line in its middle followed by later ones.
  return write_all(fd, out);
}

}  // namespace orvane
