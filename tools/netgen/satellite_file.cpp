/*
 * Streams the inter-satellite links of each shell to one file while tracking the lowest point any
 * link reaches. Satellites are addressed by their shell's first index plus a plane-major slot, the
 * same index that earlier_neighbours returns relative to the shell. Row order matters throughout,
 * since a row's hop counts only if its destination already exists.
 */
#include "netgen/satellite_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "netgen/geometry.h"
#include "netgen/link_file_writer.h"

namespace orvane::netgen {

bool write_satellite_file(const std::filesystem::path& path, const NetworkPreset& preset,
                          const Constellation& sats, const std::vector<bool>& sat_exists,
                          NetworkResult& result) {
  LinkFileWriter out;
  if (!out.open(path, result.error)) return false;
  double lowest_clearance = std::numeric_limits<double>::infinity();
  std::array<int, 4> neighbours{};
  for (std::size_t k = 0; k < preset.shells.size(); ++k) {
    const OrbitalShell& shell = preset.shells[k];
    const std::uint32_t first = sats.first_of_shell[k];
    const auto sat_range = [&](std::uint32_t a, std::uint32_t b) {
      return std::sqrt(distance_sq(sats.position[a], sats.position[b]));
    };
    // Slot 1 must exist, so plane 0 needs at least two satellites; generate_network rejects
    // smaller shells beforehand.
    if (!sat_exists[first]) {
      // The shell's first row is satellite 1 (slot 1 of plane 0) to satellite 0.
      out.row(sats.name[first + 1], sats.name[first], sat_range(first + 1, first));
      ++result.creation_rows;
    }
    for (int p = 0; p < shell.planes; ++p) {
      for (int s = 0; s < shell.sats_per_plane; ++s) {
        const int count = earlier_neighbours(shell, sats.seam_shift[k], p, s, neighbours);
        // With 22 slots per plane, plane 2 slot 3 is first + 47.
        const std::uint32_t a = first + static_cast<std::uint32_t>(p * shell.sats_per_plane + s);
        for (int i = 0; i < count; ++i) {
          const std::uint32_t b =
              first + static_cast<std::uint32_t>(neighbours[static_cast<std::size_t>(i)]);
          const double range = sat_range(a, b);
          // The later satellite goes first as source: that row creates a, so the reverse row finds
          // its destination.
          out.row(sats.name[a], sats.name[b], range);
          out.row(sats.name[b], sats.name[a], range);
          lowest_clearance =
              std::min(lowest_clearance, segment_clearance_km(sats.position[a], sats.position[b]));
        }
      }
    }
  }
  result.lowest_link_altitude_km = lowest_clearance - kEarthRadiusKm;
  return out.close(result.satellite_file, result.error);
}

}  // namespace orvane::netgen
