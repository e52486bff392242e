#pragma once
// The one way the program ends on an unexpected failure.

#include <string_view>

namespace orvane {

// Writes "orvane: <message>" and a line feed to standard error (a failure to do so is ignored,
// there is nowhere left to report it) and ends the process at once with status 101. Nothing
// buffered by the program is flushed, so nothing more reaches standard output.
[[noreturn]] void fatal_stop(std::string_view message) noexcept;

inline constexpr int kFatalStopStatus = 101;

}  // namespace orvane
