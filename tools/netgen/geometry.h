#pragma once
// Points on and above a spherical Earth, in an Earth-fixed frame whose x axis points at
// latitude 0, longitude 0 and whose z axis at the north pole; lengths in km.

#include <numbers>

namespace orvane::netgen {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kRadPerDeg = kPi / 180.0;

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

inline double dot(const Vec3& a, const Vec3& b) noexcept {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline double distance_sq(const Vec3& a, const Vec3& b) noexcept {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// Earth-fixed position of a point at `radius_km` from the centre above lat/lon in degrees.
Vec3 from_lat_lon(double lat_deg, double lon_deg, double radius_km) noexcept;

// Moves lat/lon by `north_km` and `east_km` on the sphere (flat approximation, fine for the
// few hundred km used here), keeping the latitude off the poles and the longitude in range.
void offset(double& lat_deg, double& lon_deg, double north_km, double east_km) noexcept;

// The closest approach to the Earth's centre of the straight segment a-b, in km.
double segment_clearance_km(const Vec3& a, const Vec3& b) noexcept;

}  // namespace orvane::netgen
