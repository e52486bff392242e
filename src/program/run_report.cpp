#include "program/run_report.h"

#include <new>
#include <string_view>

#include "orvane/memory.h"
#include "orvane/text.h"
#include "program/diagnostic.h"
#include "program/write_all.h"

namespace orvane {
namespace {

constexpr std::string_view kProgram = "orvane";
constexpr std::string_view kArgumentCountMessage =
    "Not the correct number of input arguments. Number of input arguments should be 5.";
constexpr std::string_view kUsage =
    "usage: orvane START GOAL GATEWAY_FILE SATELLITE_FILE USER_FILE; see orvane(1)";

}  // namespace

std::string describe(const RunError& error) {
  const RunError::Detail& detail = error.detail();
  if (const auto* argument = std::get_if<RunError::ArgumentNotUtf8>(&detail)) {
    return "argument " + std::to_string(argument->index) + " is not valid UTF-8 text";
  }
  if (std::holds_alternative<RunError::ArgumentCount>(detail)) {
    return std::string(kArgumentCountMessage);
  }
  if (const auto* load = std::get_if<RunError::LoadFailure>(&detail)) {
    return describe(load->error);
  }
  if (const auto* none = std::get_if<RunError::NoRouteFound>(&detail)) {
    return describe(none->failure, none->network, none->start, none->goal);
  }
  if (const auto* write = std::get_if<RunError::WriteFailure>(&detail)) {
    return "cannot write the route to standard output: " + describe(write->os_error);
  }
  if (const auto* writing = std::get_if<RunError::WritingOutOfMemory>(&detail)) {
    return "out of memory while writing the route from " + quoted_form(writing->start) + " to " +
           quoted_form(writing->goal) + ": " + describe_failed_request(writing->requested);
  }
  return std::string(OutOfMemoryText(std::get<RunError::OutOfMemory>(detail).requested).view());
}

int report_run(const Expected<void, RunError>& outcome, int out_fd, int err_fd) noexcept {
  if (outcome) return 0;
  const RunError& error = outcome.error();
  if (const auto* memory = std::get_if<RunError::OutOfMemory>(&error.detail())) {
    write_out_of_memory(err_fd, kProgram, memory->requested);
    return kFatalStopStatus;
  }
  try {
    if (const LoadError* open = error.open_failure())
      return report_open_failure(out_fd, err_fd, kProgram, *open);
    if (error.exit_status() == 1) {
      return report_status_one(out_fd, err_fd, kProgram,
                               "Problem parsing arguments: " + describe(error),
                               std::string(kUsage));
    }
    write_diagnostic(err_fd, kProgram, describe(error));
  } catch (const std::bad_alloc&) {
    write_out_of_memory(err_fd, kProgram, last_failed_request());
  }
  return kFatalStopStatus;
}

}  // namespace orvane
