#include "pack/pack_report.h"

#include <new>
#include <string_view>

#include "orvane/memory.h"
#include "program/diagnostic.h"

namespace orvane {
namespace {

constexpr std::string_view kProgram = "orvane-pack";
constexpr std::string_view kArgumentCountMessage =
    "Not the correct number of input arguments. Number of input arguments should be 4.";
constexpr std::string_view kUsage =
    "usage: orvane-pack GATEWAY_FILE SATELLITE_FILE USER_FILE IMAGE; see orvane-pack(1)";

}  // namespace

std::string describe(const PackError& error) {
  const PackError::Detail& detail = error.detail();
  if (const auto* argument = std::get_if<PackError::ArgumentNotUtf8>(&detail)) {
    return "argument " + std::to_string(argument->index) + " is not valid UTF-8 text";
  }
  if (std::holds_alternative<PackError::ArgumentCount>(detail)) {
    return std::string(kArgumentCountMessage);
  }
  if (const auto* load = std::get_if<PackError::LoadFailure>(&detail)) {
    return describe(load->error);
  }
  if (const auto* image = std::get_if<PackError::ImageFailure>(&detail)) {
    return describe(image->error);
  }
  return std::string(OutOfMemoryText(std::get<PackError::OutOfMemory>(detail).requested).view());
}

int report_pack(const Expected<void, PackError>& outcome, int out_fd, int err_fd) noexcept {
  if (outcome) return 0;
  const PackError& error = outcome.error();
  if (const auto* memory = std::get_if<PackError::OutOfMemory>(&error.detail())) {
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
