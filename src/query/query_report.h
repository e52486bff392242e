#pragma once
// The one place a run of orvane-query becomes text and an exit status.

#include <string>
#include <string_view>

#include "orvane/expected.h"
#include "query/query_error.h"

namespace orvane {

// The usage line: the answer to --help, and shown under every usage problem.
inline constexpr std::string_view kQueryUsage =
    "usage: orvane-query [--format jsonl|csv] [--jobs N] [--nearest GOALS_FILE] [--without-nodes "
    "FILE] [--without-hops FILE] (IMAGE | --links GATEWAY_FILE SATELLITE_FILE USER_FILE) "
    "[PAIRS]; orvane-query --verify IMAGE; see orvane-query(1)";

// The diagnostic for `error`, what follows "orvane-query: ": the problem with the arguments,
// the file that did not open and why, the file, line, byte and column of a bad row, or the
// stage and size of a failed memory request. Never the usage line.
std::string describe(const QueryError& error);

// Renders `outcome` and returns the exit status: 0 for success, with nothing written; else
// error.exit_status() with "orvane-query: <diagnostic>" on `err_fd`, the usage line after it
// for a usage problem. Every diagnostic goes to standard error, the status-1 ones too: standard
// output holds results only. Running out of memory, as the outcome or while rendering, is
// written without asking for memory. Failing to write is ignored: there is nowhere left to
// report it. Never ends the process.
int report_query(const Expected<void, QueryError>& outcome, int err_fd) noexcept;

}  // namespace orvane
