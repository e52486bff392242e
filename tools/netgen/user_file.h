#pragma once
// Users scattered around the cities by population, and the user link file.

#include <cstdint>
#include <filesystem>

#include "netgen/gateway_file.h"
#include "netgen/orbits.h"
#include "netgen/visibility.h"
#include "network_generator.h"

namespace orvane::netgen {

// Places preset.users users, links each to the satellites it sees and writes them to `path`,
// computing blocks of users on `threads` threads (at most 16); the bytes do not depend on them.
// Chooses result.start: the linked user farthest from the goal among those that share a shell
// with it (shells are not linked to each other, so sharing one means a route exists); if none
// does, the first user sharing a shell with any linked gateway, which becomes result.goal.
// Fills the user fields of `result`; on failure sets result.error and returns false.
bool write_user_file(const std::filesystem::path& path, const NetworkPreset& preset,
                     const Constellation& sats, const SatelliteIndex& index, std::uint64_t seed,
                     const GatewayPlacement& gateways, unsigned threads, NetworkResult& result);

}  // namespace orvane::netgen
