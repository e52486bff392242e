/*
 * Gives each RunError its wording and each run its exit status. describe picks the branch for the
 * kind the error holds, passing load, route and system errors on to their own describe overloads,
 * and report_run calls on the shared report_failure only when the outcome is an error.
 */
#include "program/run_report.h"

#include <new>
#include <string_view>

#include "kit/arguments.h"
#include "kit/diagnostic.h"
#include "kit/write_all.h"
#include "orvane/memory.h"
#include "orvane/text.h"

namespace orvane {
namespace {

constexpr std::string_view kProgram = "orvane";
// Counts what follows the program's name: Args::parse accepts a list of 6, which is 5 here.
constexpr std::string_view kArgumentCountMessage =
    "Not the correct number of input arguments. Number of input arguments should be 5.";
constexpr std::string_view kUsage =
    "usage: orvane START GOAL GATEWAY_FILE SATELLITE_FILE USER_FILE; see orvane(1)";

}  // namespace

std::string describe(const RunError& error) {
  const RunError::Detail& detail = error.detail();
  if (const auto* argument = std::get_if<RunError::ArgumentNotUtf8>(&detail)) {
    return describe_argument_not_utf8(argument->index);
  }
  if (std::holds_alternative<RunError::ArgumentCount>(detail)) {
    return std::string(kArgumentCountMessage);
  }
  if (const auto* load = std::get_if<RunError::LoadFailure>(&detail)) {
    return describe(load->error);
  }
  if (const auto* none = std::get_if<RunError::NoRouteFound>(&detail)) {
    // Uses the network carried in the error, not NODES(), so the message does not depend on the
    // process-wide state.
    return describe(none->failure, none->network, none->start, none->goal);
  }
  if (const auto* write = std::get_if<RunError::WriteFailure>(&detail)) {
    return "cannot write the route to standard output: " + describe(write->os_error);
  }
  if (const auto* writing = std::get_if<RunError::WritingOutOfMemory>(&detail)) {
    return "out of memory while writing the route from " + quoted_form(writing->start) + " to " +
           quoted_form(writing->goal) + ": " + describe_failed_request(writing->requested);
  }
  // OutOfMemory is the one kind left, so a new kind in Detail needs its branch above this line, or
  // std::get throws.
  return std::string(OutOfMemoryText(std::get<RunError::OutOfMemory>(detail).requested).view());
}

int report_run(const Expected<void, RunError>& outcome, int out_fd, int err_fd) noexcept {
  return outcome ? 0 : report_failure(outcome.error(), kProgram, kUsage, out_fd, err_fd);
}

}  // namespace orvane
