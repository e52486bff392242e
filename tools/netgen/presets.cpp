// The named network sizes.

#include <algorithm>
#include <cmath>
#include <iterator>

#include "network_generator.h"

namespace orvane::netgen {

namespace {

// The shells, named by altitude (km) and inclination (degrees), with sizes like those of
// constellations filed publicly. Four mid-inclination and polar shells near 550 km, the
// sun-synchronous 560/97.6 a star pattern; nine lower and higher shells from 340 km to 614 km;
// three shells near 600 km at lower inclinations.
constexpr OrbitalShell kShell550At53{550, 53, 72, 22};
constexpr OrbitalShell kShell540At53{540, 53.2, 72, 22};
constexpr OrbitalShell kShell570At70{570, 70, 36, 20};
constexpr OrbitalShell kShell560At98Polar{560, 97.6, 6, 58, 180};
// 340/53, 345/46, 350/38, 360/96.9, 525/53, 530/43, 535/33, 604/148 and 614/115.7.
constexpr OrbitalShell kShells340To614[] = {
    {340, 53, 48, 110},        {345, 46, 48, 110}, {350, 38, 48, 110},
    {360, 96.9, 30, 120, 180}, {525, 53, 28, 120}, {530, 43, 28, 120},
    {535, 33, 28, 120},        {604, 148, 12, 12}, {614, 115.7, 18, 18},
};
// 630/51.9, 610/42 and 590/33.
constexpr OrbitalShell kShells590To630[] = {
    {630, 51.9, 34, 34}, {610, 42, 36, 36}, {590, 33, 28, 28}};

OrbitalShell scaled(OrbitalShell shell, double scale) {
  shell.planes = std::max(1, static_cast<int>(std::lround(shell.planes * scale)));
  return shell;
}

std::uint32_t scaled(std::uint32_t count, double scale) {
  return static_cast<std::uint32_t>(std::max(1.0, std::round(count * scale)));
}

}  // namespace

std::optional<NetworkPreset> preset_by_name(std::string_view name, double scale) {
  if (!(scale >= kMinScale && scale <= kMaxScale)) return std::nullopt;
  NetworkPreset preset;
  preset.name = std::string(name);
  if (name == "T") {
    // A cut-down 550 km shell: routes of about ten hops in files of about 45 kB.
    preset.shells = {{550, 53, 15, 15}};
    preset.gateways = 10;
    preset.users = 200;
  } else if (name == "S") {
    preset.shells = {kShell550At53};
    preset.gateways = 100;
    preset.users = 10'000;
  } else if (name == "M") {
    preset.shells = {kShell550At53,      kShell540At53,      kShell570At70,
                     kShell560At98Polar, kShells340To614[4], kShells340To614[5]};
    preset.gateways = 500;
    preset.users = 200'000;
  } else if (name == "L" || name == "XL") {
    preset.shells = {kShell550At53, kShell540At53, kShell570At70, kShell560At98Polar};
    preset.shells.insert(preset.shells.end(), std::begin(kShells340To614),
                         std::end(kShells340To614));
    preset.shells.insert(preset.shells.end(), std::begin(kShells590To630),
                         std::end(kShells590To630));
    preset.gateways = 2'000;
    // XL is L's sky with ten times its users: about 400 million rows, for loading at a scale
    // where the names no longer fit any cache.
    preset.users = name == "L" ? 1'000'000 : 10'000'000;
  } else {
    return std::nullopt;
  }
  for (OrbitalShell& shell : preset.shells)
    shell = scaled(shell, scale);
  preset.gateways = scaled(preset.gateways, scale);
  preset.users = scaled(preset.users, scale);
  return preset;
}

std::uint64_t satellite_count(const NetworkPreset& preset) noexcept {
  std::uint64_t total = 0;
  for (const OrbitalShell& shell : preset.shells) {
    total +=
        static_cast<std::uint64_t>(shell.planes) * static_cast<std::uint64_t>(shell.sats_per_plane);
  }
  return total;
}

}  // namespace orvane::netgen
