#include "program/fatal_stop.h"

#include <unistd.h>

#include <string>

#include "program/write_all.h"

namespace orvane {

void fatal_stop(std::string_view message) noexcept {
  constexpr std::string_view kPrefix = "orvane: ";
  // Failures to write are ignored: there is nowhere left to report them.
  try {
    std::string line;
    line.reserve(kPrefix.size() + message.size() + 1);
    line.append(kPrefix).append(message).push_back('\n');
    static_cast<void>(write_all(STDERR_FILENO, line));
  } catch (...) {
    // Out of memory: the same bytes in three writes.
    static_cast<void>(write_all(STDERR_FILENO, kPrefix));
    static_cast<void>(write_all(STDERR_FILENO, message));
    static_cast<void>(write_all(STDERR_FILENO, "\n"));
  }
  ::_exit(kFatalStopStatus);
}

}  // namespace orvane
