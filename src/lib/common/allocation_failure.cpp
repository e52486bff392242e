#include "common/allocation_failure.h"

namespace orvane {
namespace {

// Each thread's own: searches on several threads each report their own failure.
thread_local std::size_t last_failed_bytes = 0;

}  // namespace

void note_failed_request(std::size_t bytes) noexcept {
  last_failed_bytes = bytes;
}

std::size_t last_failed_request() noexcept {
  return last_failed_bytes;
}

std::string describe_failed_request(std::size_t requested) {
  return "a request for " + std::to_string(requested) + " bytes failed";
}

}  // namespace orvane
