/*
 * Options are matched by exact, case-sensitive comparison, and the reply is built whole before
 * write_all sends it, so status 0 means that every byte was handed over.
 */
#include "kit/standard_options.h"

#include <string>

#include "kit/exit_status.h"
#include "kit/write_all.h"
#include "orvane/version.h"

namespace orvane {

StandardOption standard_option(std::string_view arg) noexcept {
  if (arg == "--help" || arg == "-h") return StandardOption::Help;
  if (arg == "--version") return StandardOption::Version;
  return StandardOption::None;
}

StandardOption standard_option_of(std::span<const std::string_view> args) noexcept {
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Tested before the option itself, so "prog -- --help" gives None while "prog --help --" gives
    // Help.
    if (args[i] == "--") break;
    if (const StandardOption option = standard_option(args[i]); option != StandardOption::None)
      return option;
  }
  return StandardOption::None;
}

int answer_standard_option(StandardOption option, std::string_view program, std::string_view help,
                           int out_fd, int err_fd) {
  std::string text;
  if (option == StandardOption::Version) {
    text.append(program).append(" ").append(version());
  } else {
    // Anything but Version lands here, None included, so callers must rule None out first.
    text.append(help);
  }
  text += '\n';
  const Expected<void, OsError> written = write_all(out_fd, text);
  if (written) return 0;
  std::string message(program);
  message.append(": cannot write to standard output: ").append(describe(written.error()));
  message += '\n';
  // A failure here is dropped: the status returned below already tells of the lost output.
  static_cast<void>(write_all(err_fd, message));
  return kFatalStopStatus;
}

}  // namespace orvane
