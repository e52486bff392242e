#pragma once
// The one place a run of orvane-query becomes text and an exit status.

#include <string>
#include <string_view>

#include "orvane/expected.h"
#include "query/query_error.h"

namespace orvane {

// The usage line: the answer to --help, and shown under every usage problem.
inline constexpr std::string_view kQueryHelp =
    "usage: orvane-query [--format jsonl|csv] [--jobs N] [--nearest GOALS_FILE] [--without-nodes "
    "FILE] [--without-hops FILE] (IMAGE | --links GATEWAY_FILE SATELLITE_FILE USER_FILE | "
    "--series MANIFEST [--changes]) [PAIRS]; orvane-query --verify IMAGE; see orvane-query(1)\n"
    "Answers every pair (Start,Goal) of PAIRS (standard input when left out or -) over the\n"
    "network of an image or of three link files, one JSON line or CSV row a pair, in order.\n"
    "  --format jsonl|csv    the results' form (default jsonl)\n"
    "  --jobs N              threads that search (default: one a core)\n"
    "  --nearest GOALS_FILE  for each Start of PAIRS, the cheapest of the Goal column's goals\n"
    "  --without-nodes FILE  take out the nodes of FILE's Node column first\n"
    "  --without-hops FILE   take out the hops of FILE's Source,Dest rows first\n"
    "  --series MANIFEST     answer at every snapshot the manifest lists, each line's time first\n"
    "  --changes             with --series, only the answers that changed since the snapshot "
    "before\n"
    "  --verify IMAGE        check every byte of the image and print what it holds\n"
    "  -h, --help            print this and exit\n"
    "  --version             print the version and exit";
// The usage line alone, which follows a usage problem's diagnostic.
inline constexpr std::string_view kQueryUsage = kQueryHelp.substr(0, kQueryHelp.find('\n'));
inline constexpr std::string_view query_help() noexcept {
  return kQueryHelp;
}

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
