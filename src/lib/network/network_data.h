#pragma once
// What a Network holds: the memory behind it, the view of that memory everything reads, and
// what loading each file came to. Built by load_network, read-only after.

#include <array>
#include <mutex>
#include <string>

#include "network/node_registry.h"
#include "orvane/load_error.h"
#include "orvane/network.h"

namespace orvane {

struct Network::Data {
  // The loader's registry owns the memory; view is set from it once loading is done.
  NodeRegistry registry;
  NetworkView view;
  std::array<LoadError::SharedPath, 3> paths;
  std::array<FileStats, 3> stats{};
  // Worked out on first use, by whichever thread asks first.
  mutable std::once_flag negative_once;
  mutable bool negative = false;
};

}  // namespace orvane
