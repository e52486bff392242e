#pragma once
// orvane-pack: loads three link files by the command line's rules and saves the network as an
// image. Every failure comes back as a PackError, which pack_report.h alone turns into text and
// an exit status; they read as the command line's, under the program's own name.

#include <string_view>
#include <vector>

#include "kit/load_progress.h"
#include "orvane/expected.h"
#include "pack/pack_error.h"

namespace orvane {

// The whole program but for the process: checks that every argument of `args` (element 0 the
// program's name) is UTF-8, takes GATEWAY_FILE SATELLITE_FILE USER_FILE IMAGE, loads the files
// (showing it on `progress` when given) and saves the image; a failed memory request anywhere
// is PackError::OutOfMemory with its size. Writes nothing, so tests run it in process.
Expected<void, PackError> run_pack(const std::vector<std::string_view>& args,
                                   LoadProgress* progress = nullptr);

// The program: runs with the load shown when standard error is a terminal, reports the outcome
// (report_pack) and returns the exit status.
int pack_main(int argc, char** argv);

}  // namespace orvane
