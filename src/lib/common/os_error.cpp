/*
 * Formats an OS error code as the system's message followed by its number.
 */
#include "orvane/os_error.h"

#include <cstring>

namespace orvane {

std::string describe(OsError error) {
  std::string text = std::strerror(error.code);
  text += " (os error ";
  text += std::to_string(error.code);
  text += ')';
  return text;
}

}  // namespace orvane
