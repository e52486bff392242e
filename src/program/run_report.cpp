#include "program/run_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <new>
#include <string_view>

#include "orvane/memory.h"
#include "orvane/text.h"
#include "program/write_all.h"

namespace orvane {
namespace {

constexpr std::string_view kFatalStopPrefix = "orvane: ";
constexpr std::string_view kArgumentCountMessage =
    "Not the correct number of input arguments. Number of input arguments should be 5.";
constexpr std::string_view kUsage =
    "usage: orvane START GOAL GATEWAY_FILE SATELLITE_FILE USER_FILE; see orvane(1)";

// Built on the stack, not by describe_failed_request: saying that memory ran out asks for none.
constexpr std::string_view kOutOfMemoryHead = "out of memory: a request for ";
constexpr std::string_view kOutOfMemoryTail = " bytes failed";
using OutOfMemoryBuffer =
    std::array<char, kOutOfMemoryHead.size() + std::numeric_limits<std::size_t>::digits10 + 1 +
                         kOutOfMemoryTail.size()>;

// "out of memory: a request for N bytes failed", built in `buffer`: saying that memory ran out
// asks for none.
std::string_view out_of_memory_text(std::size_t requested, OutOfMemoryBuffer& buffer) noexcept {
  char* const end = buffer.data() + buffer.size();
  char* at = std::copy(kOutOfMemoryHead.begin(), kOutOfMemoryHead.end(), buffer.data());
  at = std::to_chars(at, end, requested).ptr;
  at = std::copy(kOutOfMemoryTail.begin(), kOutOfMemoryTail.end(), at);
  return {buffer.data(), static_cast<std::size_t>(at - buffer.data())};
}

// Writes "orvane: <message>" and a line feed to `fd` in one write when it can, so that lines
// from two processes sharing the stream do not interleave; failures to write are ignored.
void write_fatal_stop(int fd, std::string_view message) noexcept {
  std::array<char, 256> line;
  if (kFatalStopPrefix.size() + message.size() + 1 <= line.size()) {
    char* at = std::copy(kFatalStopPrefix.begin(), kFatalStopPrefix.end(), line.data());
    at = std::copy(message.begin(), message.end(), at);
    *at++ = '\n';
    static_cast<void>(write_all(fd, {line.data(), static_cast<std::size_t>(at - line.data())}));
    return;
  }
  try {
    std::string long_line;
    long_line.reserve(kFatalStopPrefix.size() + message.size() + 1);
    long_line.append(kFatalStopPrefix).append(message).push_back('\n');
    static_cast<void>(write_all(fd, long_line));
  } catch (const std::bad_alloc&) {
    // The same bytes in three writes.
    static_cast<void>(write_all(fd, kFatalStopPrefix));
    static_cast<void>(write_all(fd, message));
    static_cast<void>(write_all(fd, "\n"));
  }
}

void write_out_of_memory(int fd, std::size_t requested) noexcept {
  OutOfMemoryBuffer buffer;
  write_fatal_stop(fd, out_of_memory_text(requested, buffer));
}

// A status-1 failure: its message goes to `out_fd`, where callers parse it, and failing to write
// it is a fatal stop. The help beside it, for the person at the terminal, goes to `err_fd`: a
// courtesy, so failing to write that changes nothing. Throws std::bad_alloc.
int report_status_one(const RunError& error, int out_fd, int err_fd) {
  std::string message;
  std::string help;
  if (const LoadError* open = error.open_failure()) {
    message = "Error: " + describe(std::get<LoadError::OpenFailure>(open->cause()).os_error);
    help = "orvane: cannot open the " + std::string(noun(open->file())) + " file " +
           quoted_form(open->path());
  } else {
    message = "Problem parsing arguments: " + describe(error);
    help = kUsage;
  }
  message.push_back('\n');
  help.push_back('\n');
  if (auto written = write_all(out_fd, message); !written) {
    write_fatal_stop(err_fd, "cannot write to standard output: " + describe(written.error()));
    return kFatalStopStatus;
  }
  static_cast<void>(write_all(err_fd, help));
  return 1;
}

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
  OutOfMemoryBuffer buffer;
  return std::string(out_of_memory_text(std::get<RunError::OutOfMemory>(detail).requested, buffer));
}

int report_run(const Expected<void, RunError>& outcome, int out_fd, int err_fd) noexcept {
  if (outcome) return 0;
  const RunError& error = outcome.error();
  if (const auto* memory = std::get_if<RunError::OutOfMemory>(&error.detail())) {
    write_out_of_memory(err_fd, memory->requested);
    return kFatalStopStatus;
  }
  try {
    if (error.exit_status() == 1) return report_status_one(error, out_fd, err_fd);
    write_fatal_stop(err_fd, describe(error));
  } catch (const std::bad_alloc&) {
    write_out_of_memory(err_fd, last_failed_request());
  }
  return kFatalStopStatus;
}

}  // namespace orvane
