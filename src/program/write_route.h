#pragma once
// The command line's route output.

#include <vector>

#include "orvane/expected.h"
#include "orvane/network.h"
#include "orvane/os_error.h"

namespace orvane {

// Writes the route's names to `fd`, one quoted name and a line feed per node, start first,
// through one write_all. Returns its failure; the lines written before it stay written.
Expected<void, OsError> write_route(int fd, const Network& network,
                                    const std::vector<NodeId>& route);

}  // namespace orvane
