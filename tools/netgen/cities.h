#pragma once
// The cities that gateways and users are placed around.

#include <span>

namespace orvane::netgen {

// A major city: its name (letters only, so it can go into a node name), its position, and its
// approximate metropolitan population in thousands.
struct City {
  const char* name;
  double lat_deg;
  double lon_deg;
  double population_k;
};

// The table of cities, largest population first: gateways go to the largest first, users
// follow the population. The table lives as long as the program.
std::span<const City> cities() noexcept;

}  // namespace orvane::netgen
