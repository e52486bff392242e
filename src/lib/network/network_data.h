#pragma once
// What a Network holds: its registry and what loading each file came to. Built by
// load_network, read-only after.

#include <array>
#include <mutex>
#include <string>

#include "network/node_registry.h"
#include "orvane/load_error.h"
#include "orvane/network.h"

namespace orvane {

struct Network::Data {
  NodeRegistry registry;
  std::array<LoadError::SharedPath, 3> paths;
  std::array<FileStats, 3> stats{};
  // Worked out on first use, by whichever thread asks first.
  mutable std::once_flag negative_once;
  mutable bool negative = false;
};

}  // namespace orvane
