#pragma once
// Gateways at the major cities, and the gateway link file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "netgen/geometry.h"
#include "netgen/orbits.h"
#include "netgen/visibility.h"
#include "network_generator.h"

namespace orvane::netgen {

// What the later files need to know of the gateways written.
struct GatewayPlacement {
  std::vector<bool> sat_exists;               // per satellite: a gateway row named it
  Vec3 goal_position;                         // where result.goal stands
  std::uint64_t goal_mask = 0;                // shells the goal links to
  std::vector<std::string> gateway_of_shell;  // first linked gateway per shell, or empty
};

// Places preset.gateways gateways around the cities, largest first (a second round when there
// are more gateways than cities, and so on), links each to the satellites it sees and writes
// them to `path`. The goal is the first linked gateway, at the largest city that has one.
// Fills `placed`, and result.goal, the gateway fields and the creation rows of `result`; on
// failure sets result.error and returns false.
bool write_gateway_file(const std::filesystem::path& path, const NetworkPreset& preset,
                        const Constellation& sats, const SatelliteIndex& index, std::uint64_t seed,
                        GatewayPlacement& placed, NetworkResult& result);

}  // namespace orvane::netgen
