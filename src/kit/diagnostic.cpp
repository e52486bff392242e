/*
 * Builds diagnostic lines and sends them through write_all, ignoring failed writes except that of
 * a status-1 message to out_fd. write_out_of_memory hands write_diagnostic text formatted in a
 * stack object, and report_status_one falls back on write_diagnostic when out_fd fails.
 * report_open_failure only composes the two strings that report_status_one writes.
 */
#include "kit/diagnostic.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <string>

#include "kit/write_all.h"
#include "orvane/text.h"

namespace orvane {

OutOfMemoryText::OutOfMemoryText(std::size_t requested) noexcept {
  char* const end = buffer_.data() + buffer_.size();
  char* at = std::copy(kHead.begin(), kHead.end(), buffer_.data());
  // The buffer reserves digits10 + 1 places, enough for the largest size_t (20 digits at 64 bits),
  // so the conversion cannot run out of room and its error code is not checked.
  at = std::to_chars(at, end, requested).ptr;
  at = std::copy(kTail.begin(), kTail.end(), at);
  size_ = static_cast<std::size_t>(at - buffer_.data());
}

void write_diagnostic(int fd, std::string_view program, std::string_view message) noexcept {
  constexpr std::string_view kSeparator = ": ";
  const std::size_t size = program.size() + kSeparator.size() + message.size() + 1;
  std::array<char, 256> line;
  if (size <= line.size()) {
    char* at = std::copy(program.begin(), program.end(), line.data());
    at = std::copy(kSeparator.begin(), kSeparator.end(), at);
    at = std::copy(message.begin(), message.end(), at);
    *at = '\n';
    static_cast<void>(write_all(fd, {line.data(), size}));
    return;
  }
  try {
    std::string long_line;
    // With the full size reserved, the appends below do not allocate: a failure comes before any
    // byte is written, so the pieces in the handler repeat nothing.
    long_line.reserve(size);
    long_line.append(program).append(kSeparator).append(message).push_back('\n');
    static_cast<void>(write_all(fd, long_line));
  } catch (const std::bad_alloc&) {
    // The same bytes in pieces.
    static_cast<void>(write_all(fd, program));
    static_cast<void>(write_all(fd, kSeparator));
    static_cast<void>(write_all(fd, message));
    static_cast<void>(write_all(fd, "\n"));
  }
}

void write_out_of_memory(int fd, std::string_view program, std::size_t requested) noexcept {
  const OutOfMemoryText text(requested);
  write_diagnostic(fd, program, text.view());
}

int report_status_one(int out_fd, int err_fd, std::string_view program, std::string message,
                      std::string help) {
  // Both line feeds are added before the first write, so running out of memory here leaves both
  // streams untouched.
  message.push_back('\n');
  help.push_back('\n');
  if (auto written = write_all(out_fd, message); !written) {
    write_diagnostic(err_fd, program,
                     "cannot write to standard output: " + describe(written.error()));
    return kFatalStopStatus;
  }
  static_cast<void>(write_all(err_fd, help));
  return 1;
}

int report_open_failure(int out_fd, int err_fd, std::string_view program, const LoadError& error) {
  return report_status_one(
      out_fd, err_fd, program,
      "Error: " + describe(std::get<LoadError::OpenFailure>(error.cause()).os_error),
      std::string(program) + ": cannot open the " + std::string(noun(error.file())) + " file " +
          quoted_form(error.path()));
}

}  // namespace orvane
