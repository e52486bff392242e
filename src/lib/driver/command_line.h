#pragma once
// The program driver: the argument record, process start, the run's fixed order of stages, and
// the one place that turns a stage's error into an exit status.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/expected.h"
#include "common/os_io.h"
#include "driver/fatal_stop.h"
#include "driver/load_progress.h"
#include "network/node_registry.h"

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

// Why a run ended early. A link file that cannot be opened ends it with status 1; every later
// failure is a fatal stop, whose diagnostic holds the stage's message and the error's data.
class RunError {
 public:
  // Which link file did not open: its noun ("gateway", "satellite" or "user") and its path.
  struct OpenFailure {
    OsError os_error;
    std::string_view file;
    std::string path;
  };
  // A memory request of `requested` bytes failed while opening the link file `file` (its
  // noun) at `path`.
  struct OpeningOutOfMemory {
    std::size_t requested;
    std::string_view file;
    std::string path;
  };
  // A memory request of `requested` bytes failed while writing the route found from `start`
  // to `goal`.
  struct WritingOutOfMemory {
    std::size_t requested;
    std::string start;
    std::string goal;
  };

  static RunError open_failure(OsError error, std::string_view file, std::string path) {
    return RunError(OpenFailure{error, file, std::move(path)});
  }
  // These two take their strings by move, so building them in a handler of std::bad_alloc
  // asks for no memory.
  static RunError opening_out_of_memory(std::size_t requested, std::string_view file,
                                        std::string path) noexcept {
    return RunError(OpeningOutOfMemory{requested, file, std::move(path)});
  }
  static RunError writing_out_of_memory(std::size_t requested, std::string start,
                                        std::string goal) noexcept {
    return RunError(WritingOutOfMemory{requested, std::move(start), std::move(goal)});
  }
  static RunError fatal(std::string diagnostic) { return RunError(std::move(diagnostic)); }

  // Exactly one of these is non-null.
  const OpenFailure* open_error() const noexcept { return std::get_if<OpenFailure>(&detail_); }
  const OpeningOutOfMemory* opening_out_of_memory() const noexcept {
    return std::get_if<OpeningOutOfMemory>(&detail_);
  }
  const WritingOutOfMemory* writing_out_of_memory() const noexcept {
    return std::get_if<WritingOutOfMemory>(&detail_);
  }
  const std::string* diagnostic() const noexcept { return std::get_if<std::string>(&detail_); }

 private:
  using Detail = std::variant<OpenFailure, OpeningOutOfMemory, WritingOutOfMemory, std::string>;
  explicit RunError(Detail detail) noexcept : detail_(std::move(detail)) {}
  Detail detail_;
};

// The fatal stop's diagnostic for `error`: the stage's own, or for running out of memory, the
// stage, the file or the route's ends, and the size of the request that failed.
// REQUIRES: !error.open_error().
std::string describe(const RunError& error);

// Opens any of standard input, output and error that is not open onto the null device (aborting
// if that fails) and ignores SIGPIPE and SIGXFSZ, so a vanished reader or a file-size limit
// shows up as a failed write.
void prepare_process() noexcept;

// Opens the three link files (gateway, satellite, user, stopping at the first that fails),
// loads them into `registry`, finds the cheapest route and writes it to standard output. No
// stage runs after one that fails; the failure is returned. When no route exists, its
// diagnostic adds, for each file, how many rows recorded a hop and how many only created
// nodes, and the rule that decides it. With `progress`, the loading is shown on it, and its
// line is erased before anything else is written.
// REQUIRES: registry is empty.
Expected<void, RunError> run(Args args, NodeRegistry& registry, LoadProgress* progress = nullptr);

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
// `args` (element 0, the program's name, included) is UTF-8, parses them, runs on `registry`
// (showing the loading on `progress` if given), and writes the route or a status-1 message to
// standard output. Running out of memory is a fatal stop with the size of the request that
// failed. Nothing ends the process, so a fuzz target can run it again and again.
// REQUIRES: registry is empty.
ProgramOutcome run_program(const std::vector<std::string_view>& args, NodeRegistry& registry,
                           LoadProgress* progress = nullptr);

// The program: prepares the process, runs on NODES() with the loading's progress shown when
// standard error is a terminal, writes the outcome's message to standard error and returns
// the exit status; a fatal stop ends the process here and nowhere else.
int program_main(int argc, char** argv);

}  // namespace orvane
