/*
 * Converts positions to Earth-fixed vectors, moves a position along the ground, and finds how near
 * a straight segment comes to the Earth's centre.
 */
#include "netgen/geometry.h"

#include <algorithm>
#include <cmath>

#include "network_generator.h"

namespace orvane::netgen {

Vec3 from_lat_lon(double lat_deg, double lon_deg, double radius_km) noexcept {
  const double lat = lat_deg * kRadPerDeg, lon = lon_deg * kRadPerDeg;
  return {radius_km * std::cos(lat) * std::cos(lon), radius_km * std::cos(lat) * std::sin(lon),
          radius_km * std::sin(lat)};
}

void offset(double& lat_deg, double& lon_deg, double north_km, double east_km) noexcept {
  const double lat0 = lat_deg;
  lat_deg = std::clamp(lat0 + north_km / kEarthRadiusKm / kRadPerDeg, -89.5, 89.5);
  lon_deg += east_km / (kEarthRadiusKm * std::cos(lat0 * kRadPerDeg)) / kRadPerDeg;
  // fmod keeps the sign of its input, hence the two cases: 190 becomes 370, 10, then -170; -190
  // becomes -10, then 170.
  lon_deg = std::fmod(lon_deg + 180.0, 360.0);
  lon_deg += lon_deg < 0 ? 180.0 : -180.0;
}

double segment_clearance_km(const Vec3& a, const Vec3& b) noexcept {
  const Vec3 ab{b.x - a.x, b.y - a.y, b.z - a.z};
  const double len_sq = dot(ab, ab);
  // The foot of the perpendicular from the centre, then clamped to the segment's ends; a segment
  // of zero length gives the distance of a.
  double t = len_sq > 0 ? -dot(a, ab) / len_sq : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const Vec3 p{a.x + t * ab.x, a.y + t * ab.y, a.z + t * ab.z};
  return std::sqrt(dot(p, p));
}

}  // namespace orvane::netgen
