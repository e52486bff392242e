#include "query/query_error.h"

namespace orvane {

int QueryError::exit_status() const noexcept {
  if (std::holds_alternative<BadUsage>(detail_) || std::holds_alternative<UnknownOption>(detail_) ||
      std::holds_alternative<PairsNotOpened>(detail_)) {
    return 1;
  }
  // A manifest that does not open is fixed in the command; a wrong row of one is a fatal stop.
  if (const auto* series = std::get_if<SeriesFailure>(&detail_))
    return std::holds_alternative<SeriesError::OpenFailure>(series->error.detail())
               ? 1
               : kFatalStopStatus;
  if (const auto* load = std::get_if<LoadFailure>(&detail_)) {
    return std::holds_alternative<LoadError::OpenFailure>(load->error.cause()) ? 1
                                                                               : kFatalStopStatus;
  }
  // An image that the system would not open is status 1, as a link file that does not open is;
  // one that opens but breaks a rule is a fatal stop, whenever that shows.
  if (const auto* image = std::get_if<ImageFailure>(&detail_))
    return image->error.not_opened() ? 1 : kFatalStopStatus;
  return kFatalStopStatus;
}

}  // namespace orvane
