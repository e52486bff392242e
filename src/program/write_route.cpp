#include "program/write_route.h"

#include <string>

#include "kit/write_all.h"
#include "orvane/text.h"

namespace orvane {

Expected<void, OsError> write_route(int fd, const Network& network,
                                    const std::vector<NodeId>& route) {
  // Two quotation marks and a line feed per name, plus a little room for escapes, so that a
  // route of ordinary names is built without growing the buffer.
  std::size_t estimate = 0;
  for (const NodeId id : route)
    estimate += network.name(id).size() + 3;
  std::string out;
  out.reserve(estimate + estimate / 8);
  for (const NodeId id : route) {
    append_quoted_form(out, network.name(id));
    out.push_back('\n');
  }
  // The whole route goes out through one write_all: few system calls, and whatever a failure
  // cuts off is the tail of the route, never a line in its middle followed by later ones.
  return write_all(fd, out);
}

}  // namespace orvane
