#pragma once
// orvane-pack: loads three link files by the command line's rules and saves the network as an
// image. Its failures read as the command line's, under its own name.

#include <string>
#include <string_view>
#include <vector>

#include "program/load_progress.h"

namespace orvane {

inline constexpr int kPackFatalStatus = 101;

// What a run of orvane-pack comes to: the exit status (0, 1 or kPackFatalStatus), what goes to
// standard output (the status-1 message, which scripts parse) and to standard error.
struct PackOutcome {
  int status = 0;
  std::string out;
  std::string err;
};

// The whole program but for the process: checks that every argument of `args` (element 0 the
// program's name) is UTF-8, takes GATEWAY_FILE SATELLITE_FILE USER_FILE IMAGE, loads the files
// (showing it on `progress` when given) and saves the image. Writes nothing itself, so tests
// run it in process.
PackOutcome run_pack(const std::vector<std::string_view>& args, LoadProgress* progress = nullptr);

// The program: runs with the load shown when standard error is a terminal, writes the outcome
// and returns the exit status.
int pack_main(int argc, char** argv);

}  // namespace orvane
