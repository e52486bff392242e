/*
 * Finds the satellites in range of a ground point without testing the whole constellation. The
 * constructor sorts satellites into a latitude/longitude grid stored as one flat array with cell
 * offsets, and derives a search radius wide enough for every shell. A query turns that radius into
 * a spherical cap, picks the cells the cap touches row by row, and lets scan apply the exact range
 * limit of each satellite's own shell. The survivors are then cut to the nearest few and sorted.
 */
#include "netgen/visibility.h"

#include <algorithm>
#include <cmath>

namespace orvane::netgen {

namespace {

// The index breaks ties, so the order is total and the kept links do not depend on how the library
// partitions or sorts equal ranges.
struct Nearer {
  bool operator()(const GroundLink& a, const GroundLink& b) const noexcept {
    return a.range_km < b.range_km || (a.range_km == b.range_km && a.sat < b.sat);
  }
};

}  // namespace

SatelliteIndex::SatelliteIndex(const Constellation& c, const NetworkPreset& preset) {
  double max_angle = 0;
  for (std::size_t k = 0; k < preset.shells.size(); ++k) {
    const double radius = kEarthRadiusKm + preset.shells[k].altitude_km;
    const double range = c.max_range_km[k];
    max_range_sq_.push_back(range * range);
    // Earth central angle between the ground point and the satellite at the edge.
    const double cos_angle = (kEarthRadiusKm * kEarthRadiusKm + radius * radius - range * range) /
                             (2.0 * kEarthRadiusKm * radius);
    max_angle = std::max(max_angle, std::acos(std::clamp(cos_angle, -1.0, 1.0)) / kRadPerDeg);
  }
  search_radius_deg_ = max_angle + 0.01;  // margin for rounding at the edge of a cell

  std::vector<std::uint32_t> cell_of(c.position.size());
  // Counting sort: each count is stored one cell late, so the running sum turns it into a start
  // offset. Cells holding 2, 0 and 3 satellites give offsets 0, 2, 2, 5.
  std::vector<std::uint32_t> counts(kCells + 1, 0);
  for (std::size_t i = 0; i < c.position.size(); ++i) {
    const Vec3& p = c.position[i];
    const double lat = std::asin(p.z / std::sqrt(dot(p, p))) / kRadPerDeg;
    const double lon = std::atan2(p.y, p.x) / kRadPerDeg;
    cell_of[i] = static_cast<std::uint32_t>(lat_cell(lat) * kLonCells + lon_cell(lon));
    ++counts[cell_of[i] + 1];
  }
  for (std::size_t i = 1; i < counts.size(); ++i)
    counts[i] += counts[i - 1];
  // Copied before the fill below, which advances counts as it places each entry.
  cell_start_ = counts;
  entries_.resize(c.position.size());
  for (std::size_t i = 0; i < c.position.size(); ++i) {
    const Vec3& p = c.position[i];
    entries_[counts[cell_of[i]]++] = {p.x, p.y, p.z, static_cast<std::uint32_t>(i), c.shell_of[i]};
  }
}

void SatelliteIndex::visible_from(const Vec3& ground, double lat_deg, double lon_deg,
                                  std::vector<GroundLink>& out) const {
  out.clear();
  const double r = search_radius_deg_;
  const int lat_lo = lat_cell(std::max(lat_deg - r, -90.0));
  const int lat_hi = lat_cell(std::min(lat_deg + r, 90.0));
  // Handling this case apart also keeps cos_lat away from zero in the division below.
  const bool all_longitudes = std::abs(lat_deg) + r >= 90.0;  // the cap holds a pole
  const double sin_lat = std::sin(lat_deg * kRadPerDeg), cos_lat = std::cos(lat_deg * kRadPerDeg);
  const double cos_r = std::cos(r * kRadPerDeg);
  // The cap is widest in longitude at this latitude; away from it, narrower.
  const double widest_lat = std::asin(std::clamp(sin_lat / cos_r, -1.0, 1.0)) / kRadPerDeg;
  for (int la = lat_lo; la <= lat_hi; ++la) {
    const std::size_t row = static_cast<std::size_t>(la) * kLonCells;
    if (all_longitudes) {
      scan(row, row + kLonCells, ground, out);
      continue;
    }
    // The part of this row that lies inside the cap; the widest latitude is clamped into it, so
    // the half-width found covers the whole row.
    const double band_lo = std::max(-90.0 + la * kCellDeg, lat_deg - r);
    const double band_hi = std::min(-90.0 + (la + 1) * kCellDeg, lat_deg + r);
    const double psi = std::clamp(widest_lat, band_lo, band_hi) * kRadPerDeg;
    // Spherical law of cosines for the cap's edge at latitude psi.
    const double cos_half = (cos_r - sin_lat * std::sin(psi)) / (cos_lat * std::cos(psi));
    const double half = std::acos(std::clamp(cos_half, -1.0, 1.0)) / kRadPerDeg;
    // Left unwrapped so the span can be measured. At longitude 179 with half 5, lo is 177 and hi
    // is 182, which wrap to cells 177-179 and 0-2.
    const int lo = static_cast<int>(std::floor((lon_deg - half + 180.0) / kCellDeg));
    const int hi = static_cast<int>(std::floor((lon_deg + half + 180.0) / kCellDeg));
    // A span of 181 cells would wrap to first == last and scan a single cell, so full circles are
    // taken here.
    if (hi - lo + 1 >= kLonCells) {
      scan(row, row + kLonCells, ground, out);
      continue;
    }
    // Cells of one row are contiguous in entries_, so a longitude span is one or two runs.
    const int first = (lo % kLonCells + kLonCells) % kLonCells;
    const int last = (hi % kLonCells + kLonCells) % kLonCells;
    if (first <= last) {
      scan(row + static_cast<std::size_t>(first), row + static_cast<std::size_t>(last) + 1, ground,
           out);
    } else {
      scan(row + static_cast<std::size_t>(first), row + kLonCells, ground, out);
      scan(row, row + static_cast<std::size_t>(last) + 1, ground, out);
    }
  }
  const auto keep = static_cast<std::ptrdiff_t>(kMaxLinksPerGroundNode);
  if (out.size() > static_cast<std::size_t>(keep)) {
    // Partitioning first means only the kept links need a full sort.
    std::nth_element(out.begin(), out.begin() + keep, out.end(), Nearer{});
    out.resize(static_cast<std::size_t>(keep));
  }
  std::sort(out.begin(), out.end(), Nearer{});
}

// Latitude 90 falls on cell 90, one past the end, and is clamped into the last row.
int SatelliteIndex::lat_cell(double lat_deg) noexcept {
  return std::clamp(static_cast<int>(std::floor((lat_deg + 90.0) / kCellDeg)), 0, kLatCells - 1);
}

// Longitude wraps instead of clamping: 180 gives cell 180, which becomes 0, the same meridian as
// -180. Adding kLonCells handles the negative remainders of C++.
int SatelliteIndex::lon_cell(double lon_deg) noexcept {
  const int cell = static_cast<int>(std::floor((lon_deg + 180.0) / kCellDeg));
  return ((cell % kLonCells) + kLonCells) % kLonCells;
}

void SatelliteIndex::scan(std::size_t cell_begin, std::size_t cell_end, const Vec3& ground,
                          std::vector<GroundLink>& out) const {
  // cell_end may equal kCells, which is why cell_start_ has one extra offset.
  const std::uint32_t end = cell_start_[cell_end];
  for (std::uint32_t e = cell_start_[cell_begin]; e < end; ++e) {
    const Entry& s = entries_[e];
    const double dx = s.x - ground.x, dy = s.y - ground.y, dz = s.z - ground.z;
    const double d_sq = dx * dx + dy * dy + dz * dz;
    // Comparing squares leaves the root to satellites that pass.
    if (d_sq <= max_range_sq_[s.shell]) out.push_back({std::sqrt(d_sq), s.sat});
  }
}

// Gives 0 for no links; several links into one shell set the same bit.
std::uint64_t shell_mask(const Constellation& c, const std::vector<GroundLink>& links) {
  std::uint64_t mask = 0;
  for (const GroundLink& link : links)
    mask |= std::uint64_t{1} << c.shell_of[link.sat];
  return mask;
}

}  // namespace orvane::netgen
