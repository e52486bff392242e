#pragma once
// How the programs that load link files (orvane, orvane-pack, orvane-query) end with a
// diagnostic: the line "<program>: <message>", written the same way by each and without asking
// for memory when the message is that memory ran out, and the status-1 failures that orvane
// and orvane-pack report on standard output.

#include <array>
#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <variant>

#include "kit/exit_status.h"
#include "orvane/load_error.h"
#include "orvane/memory.h"

namespace orvane {

// "out of memory: a request for N bytes failed", built in place: saying that memory ran out
// asks for none.
class OutOfMemoryText {
 public:
  explicit OutOfMemoryText(std::size_t requested) noexcept;
  // Valid while this object lives.
  std::string_view view() const noexcept { return {buffer_.data(), size_}; }

 private:
  static constexpr std::string_view kHead = "out of memory: a request for ";
  static constexpr std::string_view kTail = " bytes failed";
  std::array<char, kHead.size() + std::numeric_limits<std::size_t>::digits10 + 1 + kTail.size()>
      buffer_;
  std::size_t size_;
};

// Writes "<program>: <message>" and a line feed to `fd`, in one write when it can, so that lines
// from two processes sharing the stream do not interleave. Asks for memory only for a line past
// 256 bytes, and writes it in pieces when that fails. Failing to write is ignored: there
// is nowhere left to report it.
void write_diagnostic(int fd, std::string_view program, std::string_view message) noexcept;

// The diagnostic of `program` for a failed request of `requested` bytes; asks for no memory.
void write_out_of_memory(int fd, std::string_view program, std::size_t requested) noexcept;

// A status-1 failure: `message` goes to `out_fd`, where callers parse it, and `help`, for the
// person at the terminal, to `err_fd`, each with a line feed. A message that cannot be written
// is a fatal stop of `program` that says so; help that cannot be written changes nothing.
// Returns 1 or kFatalStopStatus. Throws std::bad_alloc.
int report_status_one(int out_fd, int err_fd, std::string_view program, std::string message,
                      std::string help);

// report_status_one for the link file of `error` that did not open: "Error: <why>" and
// "<program>: cannot open the <noun> file <quoted path>".
// REQUIRES: error.cause() is a LoadError::OpenFailure.
int report_open_failure(int out_fd, int err_fd, std::string_view program, const LoadError& error);

// How orvane and orvane-pack report their failure and pick the status: running out of memory
// without asking for any, a link file that did not open and a status-1 mistake ("Problem
// parsing arguments: ..." with `usage`) on standard output, anything else a fatal stop. Error
// has detail() (a variant holding Error::OutOfMemory), open_failure(), exit_status() and a
// describe(const Error&).
template <typename Error>
int report_failure(const Error& error, std::string_view program, std::string_view usage, int out_fd,
                   int err_fd) noexcept {
  if (const auto* memory = std::get_if<typename Error::OutOfMemory>(&error.detail())) {
    write_out_of_memory(err_fd, program, memory->requested);
    return kFatalStopStatus;
  }
  try {
    if (const LoadError* open = error.open_failure())
      return report_open_failure(out_fd, err_fd, program, *open);
    if (error.exit_status() == 1) {
      return report_status_one(out_fd, err_fd, program,
                               "Problem parsing arguments: " + describe(error), std::string(usage));
    }
    write_diagnostic(err_fd, program, describe(error));
  } catch (const std::bad_alloc&) {
    write_out_of_memory(err_fd, program, last_failed_request());
  }
  return kFatalStopStatus;
}

}  // namespace orvane
