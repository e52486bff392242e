/*
 * Turns the city table into gateway rows: for each gateway it picks a city, shifts the position by
 * a random distance and bearing, asks the satellite index what is visible there and writes the
 * links. Along the way it records in `placed` and `result` what was linked. Write errors come out
 * at close(), so the final return decides success.
 */
#include "netgen/gateway_file.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "netgen/cities.h"
#include "netgen/link_file_writer.h"
#include "netgen/random.h"

namespace orvane::netgen {

namespace {

// A - Z, then AA, AB, ... (bijective base 26), so every suffix ends in a letter.
std::string letters(std::uint32_t n) {
  std::string out;
  // Counting from 1 and taking 1 off before each digit leaves no zero digit: n = 26 becomes 27,
  // gives A from 26 % 26, then A again from 26 / 26 = 1, so AA.
  ++n;
  while (n > 0) {
    --n;
    out.insert(out.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return out;
}

// Indices into cities() by population, largest first; ties by table order.
std::vector<std::size_t> cities_by_size() {
  const std::span<const City> table = cities();
  std::vector<std::size_t> by_size(table.size());
  for (std::size_t i = 0; i < by_size.size(); ++i)
    by_size[i] = i;
  std::stable_sort(by_size.begin(), by_size.end(), [&](std::size_t a, std::size_t b) {
    return table[a].population_k > table[b].population_k;
  });
  return by_size;
}

}  // namespace

bool write_gateway_file(const std::filesystem::path& path, const NetworkPreset& preset,
                        const Constellation& sats, const SatelliteIndex& index, std::uint64_t seed,
                        GatewayPlacement& placed, NetworkResult& result) {
  placed.sat_exists.assign(sats.position.size(), false);
  placed.gateway_of_shell.assign(preset.shells.size(), std::string());
  LinkFileWriter out;
  if (!out.open(path, result.error)) return false;
  Random random(seed, kGatewayStream);
  const std::span<const City> table = cities();
  const std::vector<std::size_t> by_size = cities_by_size();
  const auto city_count = static_cast<std::uint32_t>(table.size());
  std::vector<GroundLink> links;
  for (std::uint32_t g = 0; g < preset.gateways; ++g) {
    const City& city = table[by_size[g % city_count]];
    // With 100 cities, gateway 250 goes to by_size[50] in round 2 and gets the suffix C.
    const std::uint32_t round = g / city_count;
    // Teleports sit outside the city; later rounds spread over the region.
    const double distance =
        round == 0 ? 10.0 + 50.0 * random.uniform() : 40.0 + 260.0 * random.uniform();
    // Both draws come before the visibility test, so a gateway that is skipped does not shift the
    // random numbers of later ones.
    const double bearing = 2.0 * kPi * random.uniform();
    double lat = city.lat_deg, lon = city.lon_deg;
    offset(lat, lon, distance * std::cos(bearing), distance * std::sin(bearing));
    const Vec3 position = from_lat_lon(lat, lon, kEarthRadiusKm);
    index.visible_from(position, lat, lon, links);
    // Without a visible satellite the gateway gets no row, is not counted and cannot be the goal.
    if (links.empty()) continue;
    const std::string name = std::string("GW-") + city.name + "-" + letters(round);
    // The first link is written here and again in the loop below, so a gateway with 3 links has 4
    // rows.
    out.row(name, sats.name[links[0].sat], links[0].range_km);  // creation row
    ++result.creation_rows;
    for (const GroundLink& link : links) {
      out.row(name, sats.name[link.sat], link.range_km);
      placed.sat_exists[link.sat] = true;
    }
    ++result.linked_gateways;
    for (const GroundLink& link : links) {
      std::string& first = placed.gateway_of_shell[sats.shell_of[link.sat]];
      if (first.empty()) first = name;
    }
    // result.goal must be empty on entry: this branch sets name, position and mask together, from
    // the first gateway that has links.
    if (result.goal.empty()) {
      result.goal = name;
      placed.goal_position = position;
      placed.goal_mask = shell_mask(sats, links);
    }
  }
  return out.close(result.gateway_file, result.error);
}

}  // namespace orvane::netgen
