// The generator as a whole: the satellites, then the three link files in orvane's loading
// order. Each part lives in tools/netgen/.

#include "network_generator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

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

// The instant of the seed's own snapshot, in seconds after the epoch of the orbits.
double epoch_s(std::uint64_t seed) {
  Random epoch_random(seed, kEpochStream);
  return epoch_random.uniform() * kSecondsPerDay;
}

// Writes one snapshot of `sats`, already moved to its instant, into `outdir`. Fills every field
// of the result but `seconds`.
NetworkResult write_snapshot(const NetworkPreset& preset, std::uint64_t seed,
                             const Constellation& sats, const std::filesystem::path& outdir,
                             unsigned user_threads) {
  NetworkResult result;
  std::error_code ec;
  std::filesystem::create_directories(outdir, ec);
  if (ec) {
    result.error = "cannot create " + orvane::quoted_form(outdir.string()) + ": " + ec.message();
    return result;
  }
  result.satellites = sats.position.size();
  const SatelliteIndex index(sats, preset);
  GatewayPlacement gateways;
  if (!write_gateway_file(outdir / "gateways.csv", preset, sats, index, seed, gateways, result) ||
      !write_satellite_file(outdir / "satellites.csv", preset, sats, gateways.sat_exists, result) ||
      !write_user_file(outdir / "users.csv", preset, sats, index, seed, gateways, user_threads,
                       result)) {
    return result;
  }
  if (result.start.empty()) {
    result.error = "no linked user shares a shell with a linked gateway, so no route exists";
  }
  return result;
}

// `time` as the shortest decimal that reads back as the same double.
std::string shortest_decimal(double time) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, time);
  return std::string(text, ec == std::errc() ? end : text);
}

// Writes the manifest of `times` to `path` through a file beside it, renamed over it when
// complete, so a reader sees the old manifest or the new one, never a part. Empty on success.
std::string write_manifest(const std::filesystem::path& path, const SeriesTimes& times) {
  std::string text(kSeriesHeader);
  text += '\n';
  for (std::uint32_t i = 0; i < times.count; ++i) {
    const std::string folder = snapshot_folder(i, times.count);
    text += shortest_decimal(times.at(i));
    for (const char* file : {"gateways.csv", "satellites.csv", "users.csv"}) {
      text += ',';
      text += folder;
      text += '/';
      text += file;
    }
    text += '\n';
  }
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    return "cannot create " + orvane::quoted_form(temporary.string()) + ": " + std::strerror(errno);
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    const int error = written ? errno : write_errno;
    std::remove(temporary.c_str());
    return "cannot write " + orvane::quoted_form(temporary.string()) + ": " + std::strerror(error);
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::remove(temporary.c_str());
    return "cannot replace " + orvane::quoted_form(path.string()) + ": " + ec.message();
  }
  return {};
}

}  // namespace

NetworkResult generate_network(const NetworkPreset& preset, std::uint64_t seed,
                               const std::filesystem::path& outdir, double at_s) {
  const auto started = std::chrono::steady_clock::now();
  NetworkResult result;
  result.error = preset_problem(preset);
  if (!result.ok()) return result;
  // at_s = 0 adds nothing, so the seed's own snapshot is the one made before times were given.
  const Constellation sats = build_constellation(preset, epoch_s(seed) + at_s);
  result = write_snapshot(preset, seed, sats, outdir, std::thread::hardware_concurrency());
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

std::string snapshot_folder(std::uint32_t index, std::uint32_t count) {
  std::string text = std::to_string(index);
  const std::size_t width = std::max<std::size_t>(4, std::to_string(count - 1).size());
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

SeriesResult generate_series(const NetworkPreset& preset, std::uint64_t seed,
                             const SeriesTimes& times, const std::filesystem::path& outdir,
                             unsigned threads) {
  const auto started = std::chrono::steady_clock::now();
  SeriesResult result;
  result.error = preset_problem(preset);
  if (!result.ok()) return result;
  if (times.count == 0 || !std::isfinite(times.start_s) || !std::isfinite(times.step_s) ||
      !(times.step_s > 0) || !std::isfinite(times.at(times.count - 1))) {
    result.error = "a series needs at least one snapshot, a step above 0 and finite times";
    return result;
  }
  std::error_code ec;
  std::filesystem::create_directories(outdir, ec);
  if (ec) {
    result.error = "cannot create " + orvane::quoted_form(outdir.string()) + ": " + ec.message();
    return result;
  }

  const double epoch = epoch_s(seed);
  // The names are built once; each worker moves its own copy from snapshot to snapshot.
  const Constellation first = build_constellation(preset, epoch + times.at(0));
  std::vector<NetworkResult> snapshots(times.count);
  std::atomic<std::uint32_t> next{0};
  const auto work = [&] {
    Constellation sats = first;
    for (std::uint32_t i; (i = next.fetch_add(1)) < times.count;) {
      move_constellation(preset, epoch + times.at(i), sats);
      snapshots[i] =
          write_snapshot(preset, seed, sats, outdir / snapshot_folder(i, times.count), 1);
    }
  };
  const unsigned cores = threads != 0 ? threads : std::thread::hardware_concurrency();
  const auto workers = std::clamp<std::uint32_t>(cores, 1, times.count);
  std::vector<std::thread> pool;
  for (std::uint32_t w = 1; w < workers; ++w)
    pool.emplace_back(work);
  work();
  for (std::thread& t : pool)
    t.join();

  // The first failure in time order, whichever thread met it first.
  for (std::uint32_t i = 0; i < times.count; ++i) {
    const NetworkResult& snapshot = snapshots[i];
    if (!snapshot.ok()) {
      result.error = "snapshot " + snapshot_folder(i, times.count) + " at " +
                     shortest_decimal(times.at(i)) + " s: " + snapshot.error;
      return result;
    }
    for (const LinkFileStats* file :
         {&snapshot.gateway_file, &snapshot.satellite_file, &snapshot.user_file}) {
      result.rows += file->rows;
      result.bytes += file->bytes;
    }
  }
  result.start = snapshots[0].start;
  result.goal = snapshots[0].goal;
  result.snapshots = times.count;
  result.satellites = snapshots[0].satellites;
  result.manifest = outdir / kSeriesManifest;
  result.error = write_manifest(result.manifest, times);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

}  // namespace orvane::netgen
