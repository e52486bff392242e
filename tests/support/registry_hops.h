#pragma once
// A registry's hops by name, for comparing with what a test expects.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "network/node_registry.h"

namespace orvane::testing {

using NamedHops = std::vector<std::pair<std::string, double>>;

// The hops leaving the node named `name`, as (destination name, cost) in recording order.
// REQUIRES: the node exists. Inline, as the support library links no part of orvane.
inline NamedHops hops_of(const NodeRegistry& registry, std::string_view name) {
  NamedHops hops;
  registry.for_each_hop(*registry.find(name), [&](const NodeRegistry::Hop& hop) {
    hops.emplace_back(std::string(registry.name(hop.dest)), hop.cost);
  });
  return hops;
}

}  // namespace orvane::testing
