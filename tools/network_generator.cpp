// The generator as a whole: the satellites, then the three link files in orvane's loading
// order. Each part lives in tools/netgen/.

#include "network_generator.h"

#include <chrono>
#include <system_error>

#include "netgen/gateway_file.h"
#include "netgen/orbits.h"
#include "netgen/random.h"
#include "netgen/satellite_file.h"
#include "netgen/user_file.h"
#include "netgen/visibility.h"
#include "orvane/text.h"

// How the rows are ordered, given orvane's loading rule: files load gateway, satellite, user;
// a row creates the nodes it names that are missing, and records its hop only if the hop's
// destination existed before the row. Gateway rows are read swapped, so the row GW,Sat gives
// the hop Sat->GW.
//
// - Gateway file: nothing can create a gateway before its first row, so each linked gateway
//   gets one creation row, a copy of its first link row, which creates the gateway (and the
//   satellite) and records nothing; then all its link rows follow, the first one again.
// - Satellite file: each shell is walked plane by plane, slot by slot. Every satellite but the
//   shell's first has a neighbour earlier in that walk, so for satellite k and each earlier
//   neighbour j the rows k,j (j exists: it was created as the source of its own first row) and
//   j,k (k was created by the row before) both record. The shell's first satellite exists if a
//   gateway row named it; otherwise one creation row, a copy of the shell's first row, comes
//   before the shell.
// - User file: a user is always the source, and every satellite exists by now.
// So the rows that record no hop are exactly the creation rows, counted in creation_rows.

namespace orvane::netgen {

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Empty if the generator can build `preset`; otherwise what is wrong with it.
std::string preset_problem(const NetworkPreset& preset) {
  if (preset.shells.empty() || preset.shells.size() > kMaxShells) {
    return "a preset needs between 1 and 64 shells";
  }
  for (const OrbitalShell& shell : preset.shells) {
    if (shell.planes < 1 || shell.sats_per_plane < 2) {
      return "every shell needs at least one plane of two satellites";
    }
  }
  return {};
}

}  // namespace

NetworkResult generate_network(const NetworkPreset& preset, std::uint64_t seed,
                               const std::filesystem::path& outdir) {
  const auto started = std::chrono::steady_clock::now();
  NetworkResult result;
  result.error = preset_problem(preset);
  if (!result.ok()) return result;
  std::error_code ec;
  std::filesystem::create_directories(outdir, ec);
  if (ec) {
    result.error = "cannot create " + orvane::quoted_form(outdir.string()) + ": " + ec.message();
    return result;
  }

  Random epoch_random(seed, kEpochStream);
  const Constellation sats = build_constellation(preset, epoch_random.uniform() * kSecondsPerDay);
  result.satellites = sats.position.size();
  const SatelliteIndex index(sats, preset);
  GatewayPlacement gateways;
  if (!write_gateway_file(outdir / "gateways.csv", preset, sats, index, seed, gateways, result) ||
      !write_satellite_file(outdir / "satellites.csv", preset, sats, gateways.sat_exists, result) ||
      !write_user_file(outdir / "users.csv", preset, sats, index, seed, gateways, result)) {
    return result;
  }

  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (result.start.empty()) {
    result.error = "no linked user shares a shell with a linked gateway, so no route exists";
  }
  return result;
}

}  // namespace orvane::netgen
