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

// Writes outdir/gateways.csv, outdir/satellites.csv and outdir/users.csv for `preset` as seen
// `at_s` seconds after the seed's epoch (negative is earlier), creating `outdir` if needed and
// replacing existing files. The satellites move and the Earth turns with `at_s`; the gateways
// and users placed, and every name, depend only on (preset, seed). Deterministic in (preset,
// seed, at_s); at_s = 0 is the seed's own snapshot. REQUIRES: at_s is finite.
NetworkResult generate_network(const NetworkPreset& preset, std::uint64_t seed,
                               const std::filesystem::path& outdir, double at_s = 0.0);

// The instants of a series: snapshot i is seen start_s + i * step_s after the seed's epoch,
// each computed so rather than by adding steps, so snapshot i equals generate_network at at(i).
struct SeriesTimes {
  double start_s = 0;
  double step_s = 1;
  std::uint32_t count = 1;

  double at(std::uint32_t i) const noexcept { return start_s + static_cast<double>(i) * step_s; }
};

// The manifest a series writes into its folder: the header kSeriesHeader, then one row
// Time,GatewayFile,SatelliteFile,UserFile per snapshot in time order, the time as the shortest
// decimal that reads back exactly and the files relative to the manifest (0000/gateways.csv).
inline constexpr std::string_view kSeriesManifest = "series.csv";
inline constexpr std::string_view kSeriesHeader = "Time,GatewayFile,SatelliteFile,UserFile";

// The folder of snapshot `index` in a series of `count`: the index zero-padded to at least four
// digits, and to as many as count - 1 has. REQUIRES: index < count.
std::string snapshot_folder(std::uint32_t index, std::uint32_t count);

// Outcome of generate_series. On failure only `error` is meaningful.
struct SeriesResult {
  std::string error;  // empty on success; otherwise names the snapshot or file and the problem
  std::string start;  // START and GOAL of the first snapshot, as generate_network chooses them
  std::string goal;
  std::filesystem::path manifest;
  std::uint64_t snapshots = 0;
  std::uint64_t satellites = 0;
  std::uint64_t rows = 0;   // data rows of every link file of the series
  std::uint64_t bytes = 0;  // size of every link file of the series, the manifest aside
  double seconds = 0;       // wall time of the whole series

  bool ok() const noexcept { return error.empty(); }
};

// Writes the snapshots of `times` into outdir/snapshot_folder(i, count)/, each exactly what
// generate_network(preset, seed, that folder, times.at(i)) writes, then the manifest
// outdir/kSeriesManifest, which replaces an older one at once (written beside it, then renamed).
// Snapshots are made on `threads` threads, 0 for one per core (a seam for tests: the bytes do
// not depend on it). Fails without writing if times.count is 0, a time is not finite or
// times.step_s is not above 0.
SeriesResult generate_series(const NetworkPreset& preset, std::uint64_t seed,
                             const SeriesTimes& times, const std::filesystem::path& outdir,
                             unsigned threads = 0);

}  // namespace orvane::netgen
