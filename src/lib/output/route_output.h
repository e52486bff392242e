#pragma once
// Writing the route: one line per node, each name in quoted form.

#include <string>
#include <string_view>
#include <vector>

#include "expected.h"
#include "link_file_reader.h"
#include "node_registry.h"

namespace orvane {

// Appends the quoted form of `name` to `out`: a quotation mark, each character as itself or
// escaped (\t \n \r \" \\, or \u{hex} for Grapheme_Extend and non-printable characters of
// Unicode 14.0), then a quotation mark.
// REQUIRES: name is well-formed UTF-8.
void append_quoted_form(std::string& out, std::string_view name);

inline std::string quoted_form(std::string_view name) {
  std::string out;
  append_quoted_form(out, name);
  return out;
}

// Hands all of `bytes` to file descriptor `fd`, retrying short and interrupted writes. A write
// refused with EBADF counts as done. Any other failure returns its errno; bytes written before
// it stay written.
Expected<void, OsError> write_all(int fd, std::string_view bytes) noexcept;

// Writes the route's names to standard output, one quoted name and a line feed per node, start
// first. A failed write ends the process with the fatal stop.
void write_route(const NodeRegistry& registry, const std::vector<NodeId>& route);

}  // namespace orvane
