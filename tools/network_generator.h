#pragma once
// Generator of realistic test networks for orvane: LEO constellations laid out as Walker
// shells, a +Grid of inter-satellite links, gateways at major cities and users scattered by
// population, written as the three link files orvane reads (gateways, satellites, users).
// Output depends only on the preset, the scale and the seed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::netgen {

inline constexpr double kEarthRadiusKm = 6371.0;
// A ground node links to a satellite only at or above this elevation.
inline constexpr double kMinElevationDeg = 25.0;
// A ground node keeps at most this many visible satellites, the nearest ones.
inline constexpr int kMaxLinksPerGroundNode = 40;

// One shell of circular orbits: `planes` planes with `sats_per_plane` satellites each, the
// ascending nodes spread evenly over `raan_spread_deg` (360 for a Walker delta pattern, 180
// for a star pattern, whose first and last planes are not linked across the seam).
struct OrbitalShell {
  double altitude_km = 0;
  double inclination_deg = 0;
  int planes = 0;
  int sats_per_plane = 0;
  double raan_spread_deg = 360.0;
};

// A named network size: the shells, and how many gateways and users to place.
struct NetworkPreset {
  std::string name;
  std::vector<OrbitalShell> shells;
  std::uint32_t gateways = 0;
  std::uint32_t users = 0;
};

// The names preset_by_name knows, smallest network first.
inline constexpr std::string_view kPresetNames[] = {"T", "S", "M", "L", "XL"};
// The scales preset_by_name accepts: fewer planes than a shell's filing would stretch the links
// between planes.
inline constexpr double kMinScale = 1.0;
inline constexpr double kMaxScale = 100.0;

// The preset called `name` (one of kPresetNames), with its plane, gateway and user counts
// multiplied by `scale` (rounded). Returns nullopt for an unknown name or a scale outside
// [kMinScale, kMaxScale] (NaN included).
std::optional<NetworkPreset> preset_by_name(std::string_view name, double scale = 1.0);

// Total satellites over all shells of `preset`.
std::uint64_t satellite_count(const NetworkPreset& preset) noexcept;

// The slant range in km from the ground to a satellite at `altitude_km` seen at exactly
// `elevation_deg`; a satellite at that altitude is at or above that elevation exactly when its
// range is at most this value.
double max_slant_range_km(double altitude_km, double elevation_deg) noexcept;

// What one link file received.
struct LinkFileStats {
  std::filesystem::path path;
  std::uint64_t rows = 0;   // data rows, header excluded
  std::uint64_t bytes = 0;  // file size
};

// Outcome of generate_network. On failure only `error` is meaningful.
struct NetworkResult {
  std::string error;  // empty on success; otherwise names the file and the system error
  std::string start;  // a user with a route to `goal`, chosen far from it
  std::string goal;   // a gateway, normally the one at the largest city that has links
  LinkFileStats gateway_file;
  LinkFileStats satellite_file;
  LinkFileStats user_file;
  // Rows written only to create a node before its links (see network_generator.cpp); under
  // orvane's loading rule these are exactly the rows that record no hop.
  std::uint64_t creation_rows = 0;
  std::uint64_t satellites = 0;
  std::uint64_t linked_gateways = 0;  // gateways that see at least one satellite
  std::uint64_t linked_users = 0;     // users that see at least one satellite
  // Lowest altitude above the surface that any inter-satellite link passes, a check that the
  // geometry is sane (a negative value would mean a link through the Earth).
  double lowest_link_altitude_km = 0;
  double seconds = 0;  // wall time of the whole generation

  bool ok() const noexcept { return error.empty(); }
};

// Writes outdir/gateways.csv, outdir/satellites.csv and outdir/users.csv for `preset`,
// creating `outdir` if needed and replacing existing files. Deterministic in (preset, seed).
NetworkResult generate_network(const NetworkPreset& preset, std::uint64_t seed,
                               const std::filesystem::path& outdir);

}  // namespace orvane::netgen
