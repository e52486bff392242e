#include "fatal_stop.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvane {

void fatal_stop(std::string_view message) noexcept {
  std::string line;
  try {
    line.reserve(message.size() + 9);
    line.append("orvane: ").append(message).push_back('\n');
  } catch (...) {
    line.clear();  // out of memory: still stop with the right status
  }
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(kFatalStopStatus);
}

}  // namespace orvane
