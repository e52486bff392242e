#pragma once
// The library's version, "MAJOR.MINOR.PATCH": set once, in the project's CMake file, and shown
// by every program's --version and by the Python module's __version__.

#include <string_view>

namespace orvane {

std::string_view version() noexcept;

}  // namespace orvane
