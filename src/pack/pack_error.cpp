/*
 * Gives status 1 to a wrong argument count or an unopenable link file, kFatalStopStatus to other
 * failures.
 */
#include "pack/pack_error.h"

namespace orvane {

// The pointer aims into detail_, so it must not outlive this error.
const LoadError* PackError::open_failure() const noexcept {
  const auto* load = std::get_if<LoadFailure>(&detail_);
  if (load == nullptr || !std::holds_alternative<LoadError::OpenFailure>(load->error.cause())) {
    return nullptr;
  }
  return &load->error;
}

int PackError::exit_status() const noexcept {
  return std::holds_alternative<ArgumentCount>(detail_) || open_failure() != nullptr
             ? 1
             : kFatalStopStatus;
}

}  // namespace orvane
