#pragma once
// The program driver: the argument record, process start, the run's fixed order of stages, and
// the one place that turns a stage's error into an exit status.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/expected.h"
#include "orvane/load_error.h"
#include "orvane/network.h"
#include "orvane/search.h"
#include "program/fatal_stop.h"
#include "program/load_progress.h"
#include "program/write_all.h"

namespace orvane {

struct Args {
  std::string src_user;
  std::string dst_gateway;
  std::string gateway_file;
  std::string satellite_file;
  std::string users_file;

  // `args` is the whole argument list, element 0 the program's name (never used). Exactly five
  // arguments are required; none is checked further.
  static Expected<Args, std::string_view> parse(const std::vector<std::string_view>& args);
};

// Why a run ended early: each stage's failure, typed until describe() renders it. A link file
// that cannot be opened ends the run with status 1; every other failure is a fatal stop.
class RunError {
 public:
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
  using Detail = std::variant<LoadFailure, NoRouteFound, WriteFailure, WritingOutOfMemory>;

  static RunError load_failure(LoadError error) { return RunError(LoadFailure{std::move(error)}); }
  static RunError no_route_found(RouteFailure failure, Network network, std::string start,
                                 std::string goal) {
    return RunError(NoRouteFound{failure, std::move(network), std::move(start), std::move(goal)});
  }
  static RunError write_failure(OsError os_error) { return RunError(WriteFailure{os_error}); }
  // Takes its strings by move, so building it in a handler of std::bad_alloc asks for no
  // memory.
  static RunError writing_out_of_memory(std::size_t requested, std::string start,
                                        std::string goal) noexcept {
    return RunError(WritingOutOfMemory{requested, std::move(start), std::move(goal)});
  }

  const Detail& detail() const noexcept { return detail_; }
  // The file that did not open, if that is what happened: the status-1 failure.
  const LoadError* open_failure() const noexcept;

 private:
  explicit RunError(Detail detail) noexcept : detail_(std::move(detail)) {}
  Detail detail_;
};

// The fatal stop's diagnostic for `error`: the stage's own message, the file, line, byte and
// column where there is one, or for running out of memory, the stage and the size of the
// request that failed. REQUIRES: !error.open_failure().
std::string describe(const RunError& error);

// Opens any of standard input, output and error that is not open onto the null device (aborting
// if that fails) and ignores SIGPIPE and SIGXFSZ, so a vanished reader or a file-size limit
// shows up as a failed write.
void prepare_process() noexcept;

// The process-wide network, empty until the loading stage fills it, and kept until the process
// ends.
std::optional<Network>& NODES();

// Opens the three link files (gateway, satellite, user, stopping at the first that fails),
// loads them into NODES(), finds the cheapest route and writes it to standard output. No stage
// runs after one that fails; the failure is returned. With `progress`, the loading is shown on
// it, and its line is erased before anything else is written.
Expected<void, RunError> run(Args args, LoadProgress* progress = nullptr);

// What a whole run comes to: its exit status (0, 1, or kFatalStopStatus) and what goes to
// standard error: a fatal stop's diagnostic, or the line of help beside a status-1 message.
struct ProgramOutcome {
  int status = 0;
  std::string message;

  static ProgramOutcome fatal_stop(std::string diagnostic) {
    return ProgramOutcome{kFatalStopStatus, std::move(diagnostic)};
  }
};

// The whole program but for preparing and ending the process: checks that every argument of
// `args` (element 0, the program's name, included) is UTF-8, parses them, runs (showing the
// loading on `progress` if given), and writes the route or a status-1 message to standard
// output. Running out of memory is a fatal stop with the size of the request that failed.
// Nothing ends the process, so a fuzz target can run it again and again.
ProgramOutcome run_program(const std::vector<std::string_view>& args,
                           LoadProgress* progress = nullptr);

// The program: prepares the process, runs with the loading's progress shown when
// standard error is a terminal, writes the outcome's message to standard error and returns
// the exit status; a fatal stop ends the process here and nowhere else.
int program_main(int argc, char** argv);

}  // namespace orvane
