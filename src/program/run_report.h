#pragma once
// The one place a run's outcome becomes text and an exit status.

#include <string>

#include "orvane/expected.h"
#include "program/run_error.h"

namespace orvane {

// The diagnostic for `error`. For a fatal stop, what follows "orvane: ": the stage's own
// message, the file, line, byte and column where there is one, or for running out of memory,
// the stage and the size of the request that failed. For a wrong argument count, the sentence
// that follows "Problem parsing arguments: "; for a file that did not open, which and why.
std::string describe(const RunError& error);

// Renders `outcome` and returns the exit status: 0 for success, with nothing written; 1 with
// its message on `out_fd` (where callers parse it) and a line of help on `err_fd`; or
// kFatalStopStatus with "orvane: <diagnostic>" on `err_fd`. A status-1 message that cannot be
// written becomes a fatal stop, and running out of memory while rendering becomes the fatal
// stop that says so; that one is written without asking for memory. Failing to write to
// `err_fd` is ignored: there is nowhere left to report it. Never ends the process.
int report_run(const Expected<void, RunError>& outcome, int out_fd, int err_fd) noexcept;

}  // namespace orvane
