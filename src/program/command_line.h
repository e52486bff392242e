#pragma once
// The program driver: the argument record, process start, and the run's fixed order of stages.
// Every failure comes back as a RunError, which run_report.h alone turns into text and an exit
// status.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/load_progress.h"
#include "orvane/expected.h"
#include "orvane/network.h"
#include "program/run_error.h"

namespace orvane {

struct Args {
  std::string src_user;
  std::string dst_gateway;
  std::string gateway_file;
  std::string satellite_file;
  std::string users_file;

  // `args` is the whole argument list, element 0 the program's name (never used). Exactly five
  // arguments are required (else RunError::ArgumentCount); none is checked further.
  static Expected<Args, RunError> parse(const std::vector<std::string_view>& args);
};

// The process-wide network, empty until the loading stage fills it, and kept until the process
// ends.
std::optional<Network>& NODES();

// The whole run, in order: checks that every argument of `args` (element 0, the program's name,
// included) is UTF-8, parses them, opens the three link files (gateway, satellite, user,
// stopping at the first that fails), loads them into NODES(), finds the cheapest route and
// writes it to standard output. No stage runs after one that fails; the failure is returned,
// and a failed memory request anywhere is RunError::OutOfMemory with its size. With `progress`,
// the loading is shown on it, and its line is erased before the route is written. Writes
// nothing but the route and never ends the process, so a fuzz target can run it again and again.
Expected<void, RunError> run_program(const std::vector<std::string_view>& args,
                                     LoadProgress* progress = nullptr);

// The program: prepares the process, runs with the loading's progress shown when standard error
// is a terminal, and reports the outcome (report_run). A fatal stop ends the process here and
// nowhere else; otherwise returns the exit status.
int program_main(int argc, char** argv);

}  // namespace orvane
