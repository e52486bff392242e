#pragma once
// Why a run of the command line failed, from its arguments to writing the route: one typed
// value per kind of failure, carried unchanged to run_report.h, the one place that renders it.

#include <cstddef>
#include <string>
#include <variant>

#include "orvane/load_error.h"
#include "orvane/network.h"
#include "orvane/os_error.h"
#include "orvane/search.h"
#include "program/diagnostic.h"

namespace orvane {

// Each kind holds exactly what its message needs. Two kinds end the run with status 1, since
// the caller fixes them in the command: a wrong number of arguments and a link file that does
// not open. Every other kind is a fatal stop.
class RunError {
 public:
  // Argument `index` of the list (0 is the program's name) is not well-formed UTF-8.
  struct ArgumentNotUtf8 {
    std::size_t index;
  };
  // `given` arguments after the program's name, not five.
  struct ArgumentCount {
    std::size_t given;
  };
  // A file did not open, or its rows did not load.
  struct LoadFailure {
    LoadError error;
  };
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
  // A memory request of `requested` bytes failed outside the stages that name themselves.
  struct OutOfMemory {
    std::size_t requested;
  };
  using Detail = std::variant<ArgumentNotUtf8, ArgumentCount, LoadFailure, NoRouteFound,
                              WriteFailure, WritingOutOfMemory, OutOfMemory>;

  static RunError argument_not_utf8(std::size_t index) noexcept {
    return RunError(ArgumentNotUtf8{index});
  }
  static RunError argument_count(std::size_t given) noexcept {
    return RunError(ArgumentCount{given});
  }
  static RunError load_failure(LoadError error) { return RunError(LoadFailure{std::move(error)}); }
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
  static RunError out_of_memory(std::size_t requested) noexcept {
    return RunError(OutOfMemory{requested});
  }

  const Detail& detail() const noexcept { return detail_; }
  // The file that did not open, if that is what happened.
  const LoadError* open_failure() const noexcept;
  // 1 for a wrong argument count or a file that did not open, else kFatalStopStatus.
  int exit_status() const noexcept;

 private:
  explicit RunError(Detail detail) noexcept : detail_(std::move(detail)) {}
  Detail detail_;
};

}  // namespace orvane
