#include "driver/fatal_stop.h"

#include <unistd.h>

#include <string>

#include "common/os_io.h"

namespace orvane {

void fatal_stop(std::string_view message) noexcept {
  std::string line;
  try {
    line.reserve(message.size() + 9);
    line.append("orvane: ").append(message).push_back('\n');
  } catch (...) {
    line.clear();  // out of memory: still stop with the right status
  }
  // A failure to write is ignored: there is nowhere left to report it.
  static_cast<void>(write_all(STDERR_FILENO, line));
  ::_exit(kFatalStopStatus);
}

}  // namespace orvane
