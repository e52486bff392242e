#pragma once
// --help, -h and --version, answered the same way by every program but the five-argument
// command line: the usage, or the program's name and version, on standard output and status 0;
// a write that fails is status 101 with a diagnostic, as every lost output is.

#include <span>
#include <string_view>

namespace orvane {

enum class StandardOption : unsigned char { None, Help, Version };

// Which standard option `arg` is.
StandardOption standard_option(std::string_view arg) noexcept;

// The standard option the arguments ask for (argv[0] aside), if one of them is one: the first
// there is, before any other argument is looked at, so that a mistake elsewhere on the line
// does not hide the help asked for. Arguments after "--" are operands.
StandardOption standard_option_of(std::span<const std::string_view> args) noexcept;

// Writes what `option` asks for to `out_fd`: `help` followed by a line end, or
// "PROGRAM VERSION" and a line end. Returns the exit status; a failed write is reported on
// `err_fd` under `program`'s name. REQUIRES: option != None.
int answer_standard_option(StandardOption option, std::string_view program, std::string_view help,
                           int out_fd, int err_fd);

}  // namespace orvane
