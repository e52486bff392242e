#pragma once
// A failure the operating system reported, and its text.

#include <string>

namespace orvane {

// A failure reported by the operating system, as errno.
struct OsError {
  int code = 0;
  friend bool operator==(const OsError&, const OsError&) = default;
};

// "<system text> (os error N)", the system text as strerror gives it.
std::string describe(OsError error);

}  // namespace orvane
