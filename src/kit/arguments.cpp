/*
 * Scans the arguments in order, stopping at the first malformed one, and words the message for an
 * index; an empty span yields no index.
 */
#include "kit/arguments.h"

#include "orvane/text.h"

namespace orvane {

std::optional<std::size_t> first_argument_not_utf8(
    std::span<const std::string_view> args) noexcept {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!is_valid_utf8(args[i])) return i;
  }
  return std::nullopt;
}

std::string describe_argument_not_utf8(std::size_t index) {
  return "argument " + std::to_string(index) + " is not valid UTF-8 text";
}

}  // namespace orvane
