#pragma once
// The one place a run of orvane-pack becomes text and an exit status.

#include <string>
#include <string_view>

#include "orvane/expected.h"
#include "pack/pack_error.h"

namespace orvane {

// The diagnostic for `error`, what follows "orvane-pack: " for a fatal stop: the stage's own
// message with the file, line, byte and column where there is one, the image and the step that
// failed, or the size of a failed memory request. For a wrong argument count, the sentence that
// follows "Problem parsing arguments: "; for a link file that did not open, which and why.
std::string describe(const PackError& error);

// Renders `outcome` as the command line's report_run does, under the name orvane-pack, and
// returns the exit status: 0 with nothing written; 1 with its message on `out_fd` and a line of
// help on `err_fd`; or kFatalStopStatus with "orvane-pack: <diagnostic>" on `err_fd`. Running
// out of memory, as the outcome or while rendering, is written without asking for memory.
// Never ends the process.
int report_pack(const Expected<void, PackError>& outcome, int out_fd, int err_fd) noexcept;

// What --help prints: the usage line, then what the program does.
std::string_view pack_help() noexcept;

}  // namespace orvane
