#pragma once
// The satellite link file: the +Grid of every shell.

#include <filesystem>
#include <vector>

#include "netgen/orbits.h"
#include "network_generator.h"

namespace orvane::netgen {

// Writes both directions of every +Grid link of every shell to `path`, shell by shell in
// plane-major order, each satellite with its earlier neighbours (see earlier_neighbours).
// `sat_exists` says which satellites the gateway file named: a shell whose first satellite
// it did not name gets a creation row first. Fills result.satellite_file, the creation rows
// and lowest_link_altitude_km of `result`; on failure sets result.error and returns false.
bool write_satellite_file(const std::filesystem::path& path, const NetworkPreset& preset,
                          const Constellation& sats, const std::vector<bool>& sat_exists,
                          NetworkResult& result);

}  // namespace orvane::netgen
