/*
 * Computes where each satellite of a preset is at one instant, what it is called and which earlier
 * satellites it links to. build_constellation fills the tables that do not depend on time, then
 * has move_constellation compute the positions, so a later move gives the same result as a fresh
 * build. Both walk shell, plane and slot in the same order, which is what ties one index to a
 * name, a shell and a position; earlier_neighbours numbers a shell the same way.
 */
#include "netgen/orbits.h"

#include <cmath>
#include <cstdio>

namespace orvane::netgen {

namespace {

constexpr double kEarthMuKm3PerS2 = 398600.4418;
constexpr double kEarthRotationRadPerS = 7.2921159e-5;

// Numbers run from 0 to count - 1, so a count of 100 still fits two digits (99) and 101 takes
// three.
int digits_for(int count) {
  int digits = 2;
  for (int limit = 100; count > limit; limit *= 10)
    ++digits;
  return digits;
}

// Satellite names end in the slot number, so orvane classes them as satellites, and carry the
// shell's altitude and inclination, e.g. S550-53-P07-12.
std::string satellite_name(const OrbitalShell& shell, int plane, int slot) {
  const auto padded = [](int value, int width) {
    std::string text = std::to_string(value);
    if (text.size() < static_cast<std::size_t>(width)) {
      text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    }
    return text;
  };
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "S%g-%g", shell.altitude_km, shell.inclination_deg);
  return std::string(numbers) + "-P" + padded(plane, digits_for(shell.planes)) + "-" +
         padded(slot, digits_for(shell.sats_per_plane));
}

}  // namespace

double max_slant_range_km(double altitude_km, double elevation_deg) noexcept {
  // Triangle Earth centre, ground point, satellite: the angle at the ground point is
  // 90 + elevation, so r^2 = R^2 + d^2 + 2 R d sin(elevation); solve for d.
  const double r = kEarthRadiusKm + altitude_km;
  const double r_sin = kEarthRadiusKm * std::sin(elevation_deg * kRadPerDeg);
  const double r_cos = kEarthRadiusKm * std::cos(elevation_deg * kRadPerDeg);
  // The positive root of the quadratic; straight up, at 90 degrees, it reduces to the altitude.
  return std::sqrt(r * r - r_cos * r_cos) - r_sin;
}

Constellation build_constellation(const NetworkPreset& preset, double snapshot_s) {
  Constellation c;
  const std::uint64_t total = satellite_count(preset);
  c.shell_of.reserve(total);
  c.name.reserve(total);
  for (std::size_t k = 0; k < preset.shells.size(); ++k) {
    const OrbitalShell& shell = preset.shells[k];
    c.first_of_shell.push_back(static_cast<std::uint32_t>(c.name.size()));
    const int planes = shell.planes, slots = shell.sats_per_plane;
    const int phasing = planes / 2;
    // The phase gathered over planes - 1 steps, in whole slots: 72 planes give 36 * 71 / 72 =
    // 35.5, rounded to 36. Uses the same integer phasing as move_constellation; the two must
    // change together.
    c.seam_shift.push_back(
        static_cast<int>(std::lround(static_cast<double>(phasing) * (planes - 1) / planes)));
    c.max_range_km.push_back(max_slant_range_km(shell.altitude_km, kMinElevationDeg));
    for (int p = 0; p < planes; ++p) {
      for (int s = 0; s < slots; ++s) {
        c.shell_of.push_back(static_cast<std::uint32_t>(k));
        c.name.push_back(satellite_name(shell, p, s));
      }
    }
  }
  // The end entry lets shell k span first_of_shell[k] up to first_of_shell[k + 1], the last shell
  // included.
  c.first_of_shell.push_back(static_cast<std::uint32_t>(c.name.size()));
  move_constellation(preset, snapshot_s, c);
  return c;
}

void move_constellation(const NetworkPreset& preset, double snapshot_s, Constellation& c) {
  c.position.clear();
  c.position.reserve(c.name.size());
  const double greenwich = kEarthRotationRadPerS * snapshot_s;
  for (const OrbitalShell& shell : preset.shells) {
    const double radius = kEarthRadiusKm + shell.altitude_km;
    const double mean_motion = std::sqrt(kEarthMuKm3PerS2 / (radius * radius * radius));
    const int planes = shell.planes, slots = shell.sats_per_plane;
    const int phasing = planes / 2;
    const double slot_angle = 2.0 * kPi / slots;
    const double plane_phase = slot_angle * phasing / planes;
    const double incl = shell.inclination_deg * kRadPerDeg;
    for (int p = 0; p < planes; ++p) {
      // Dividing by planes, not planes - 1, keeps the last plane off the first: 72 planes over 360
      // degrees end at 355. Subtracting the Earth's turn gives Earth-fixed longitude.
      const double raan = shell.raan_spread_deg * kRadPerDeg * p / planes - greenwich;
      for (int s = 0; s < slots; ++s) {
        const double u = slot_angle * s + plane_phase * p + mean_motion * snapshot_s;
        const double cu = std::cos(u), su = std::sin(u);
        const double co = std::cos(raan), so = std::sin(raan);
        c.position.push_back({radius * (co * cu - so * su * std::cos(incl)),
                              radius * (so * cu + co * su * std::cos(incl)),
                              radius * su * std::sin(incl)});
      }
    }
  }
}

int earlier_neighbours(const OrbitalShell& shell, int seam_shift, int plane, int slot,
                       std::array<int, 4>& out) {
  const int planes = shell.planes, slots = shell.sats_per_plane;
  const int self = plane * slots + slot;
  // With two planes the seam would join the same pair again, at shifted slots.
  const bool delta_seam = shell.raan_spread_deg >= 360.0 && planes >= 3;
  int count = 0;
  auto add = [&](int p, int s) {
    const int index = p * slots + s;
    // Also drops the satellite itself, which is its own neighbour when a plane has one slot.
    if (index >= self) return;
    for (int i = 0; i < count; ++i) {
      if (out[static_cast<std::size_t>(i)] == index) return;  // two planes, or two slots
    }
    int at = count++;
    for (; at > 0 && out[static_cast<std::size_t>(at - 1)] > index; --at) {
      out[static_cast<std::size_t>(at)] = out[static_cast<std::size_t>(at - 1)];
    }
    out[static_cast<std::size_t>(at)] = index;
  };
  add(plane, (slot + 1) % slots);
  add(plane, (slot + slots - 1) % slots);
  if (plane + 1 < planes) {
    add(plane + 1, slot);
  } else if (delta_seam) {
    add(0, (slot + seam_shift) % slots);
  }
  if (plane > 0) {
    add(plane - 1, slot);
  } else if (delta_seam) {
    // Undoes the shift; the second modulo keeps the slot non-negative: slot 3, shift 36, 22 slots
    // gives -11, then 11.
    add(planes - 1, ((slot - seam_shift) % slots + slots) % slots);
  }
  return count;
}

}  // namespace orvane::netgen
