#pragma once
// Which satellites a point on the ground sees, and at what range.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "netgen/geometry.h"
#include "netgen/orbits.h"
#include "network_generator.h"

namespace orvane::netgen {

// Ground nodes note the shells they see in one 64-bit mask.
inline constexpr std::size_t kMaxShells = 64;

// A satellite seen from the ground, by index into the Constellation.
struct GroundLink {
  double range_km;
  std::uint32_t sat;
};

// Satellites bucketed by the cell of their sub-satellite point, so a ground point tests only
// the satellites within the largest ground radius at which any shell is still visible. Holds
// copies of the positions: the Constellation need not outlive it.
class SatelliteIndex {
 public:
  // REQUIRES: `c` was built from `preset`.
  SatelliteIndex(const Constellation& c, const NetworkPreset& preset);

  // Fills `out` with the satellites seen from `ground` (Earth-fixed, km; at lat/lon degrees) at
  // or above kMinElevationDeg, at most kMaxLinksPerGroundNode, nearest first, ties by index.
  void visible_from(const Vec3& ground, double lat_deg, double lon_deg,
                    std::vector<GroundLink>& out) const;

 private:
  static constexpr double kCellDeg = 2.0;
  static constexpr int kLatCells = 90;
  static constexpr int kLonCells = 180;
  static constexpr std::size_t kCells = kLatCells * kLonCells;

  static int lat_cell(double lat_deg) noexcept;
  static int lon_cell(double lon_deg) noexcept;

  struct Entry {
    double x, y, z;
    std::uint32_t sat;
    std::uint32_t shell;
  };

  // Appends the visible satellites among those of cells [cell_begin, cell_end).
  void scan(std::size_t cell_begin, std::size_t cell_end, const Vec3& ground,
            std::vector<GroundLink>& out) const;

  std::vector<std::uint32_t> cell_start_;  // kCells + 1 offsets into entries_
  std::vector<Entry> entries_;
  std::vector<double> max_range_sq_;  // per shell
  double search_radius_deg_ = 0;
};

// The shells that `links` reach, one bit per shell index.
// REQUIRES: the preset has at most kMaxShells shells.
std::uint64_t shell_mask(const Constellation& c, const std::vector<GroundLink>& links);

}  // namespace orvane::netgen
