#pragma once
// Writing the route: one line per node, each name in quoted form.

#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "common/os_io.h"
#include "network/node_registry.h"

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

// Writes the route's names to file descriptor `fd` (standard output in the program), one quoted
// name and a line feed per node, start first, through one write_all. Returns its failure; the
// lines written before it stay written.
Expected<void, OsError> write_route(int fd, const NodeRegistry& registry,
                                    const std::vector<NodeId>& route);

}  // namespace orvane
