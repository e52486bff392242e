#pragma once
// Why a run of the command line failed, from its arguments to writing the route: one typed
// value per kind of failure, carried unchanged to run_report.h, the one place that renders it.

#include <cstddef>
#include <string>
#include <variant>

#include "kit/loading_program_error.h"
#include "orvane/load_error.h"
#include "orvane/network.h"
#include "orvane/os_error.h"
#include "orvane/search.h"

namespace orvane {

// Each kind holds exactly what its message needs; the status follows LoadingProgramError's rule.
class RunError : public LoadingProgramError<RunError> {
 public:
  // The search from `start` to `goal` over `network` found no route.
  struct NoRouteFound {
    RouteFailure failure;
    Network network;
    std::string start;
    std::string goal;
  };
  // Writing the route to standard output failed.
  struct WriteFailure {
    OsError os_error;
  };
  // A memory request of `requested` bytes failed while writing the route from `start` to
  // `goal`.
  struct WritingOutOfMemory {
    std::size_t requested;
    std::string start;
    std::string goal;
  };
  using Detail = std::variant<ArgumentNotUtf8, ArgumentCount, LoadFailure, NoRouteFound,
                              WriteFailure, WritingOutOfMemory, OutOfMemory>;

  static RunError no_route_found(RouteFailure failure, Network network, std::string start,
                                 std::string goal) {
    return RunError(NoRouteFound{failure, std::move(network), std::move(start), std::move(goal)});
  }
  static RunError write_failure(OsError os_error) noexcept {
    return RunError(WriteFailure{os_error});
  }
  // The out-of-memory kinds take their strings by move, so building one in a handler of
  // std::bad_alloc asks for no memory.
  static RunError writing_out_of_memory(std::size_t requested, std::string start,
                                        std::string goal) noexcept {
    return RunError(WritingOutOfMemory{requested, std::move(start), std::move(goal)});
  }

  const Detail& detail() const noexcept { return detail_; }

 private:
  friend class LoadingProgramError<RunError>;
  explicit RunError(Detail detail) noexcept : detail_(std::move(detail)) {}
  Detail detail_;
};

}  // namespace orvane
