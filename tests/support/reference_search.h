#pragma once
// The array-heap search alone, over any view of a network: the reference the command line's
// searches are held to in tests, fuzzing and benchmarks. Inline, so it binds to whichever
// orvane library the user links.

#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "common/allocation_failure.h"
#include "network/network_damage.h"
#include "network/network_view.h"
#include "search/route_search.h"

namespace orvane {

// The ids of the nodes named `names`, kNoNode for a name no node bears.
inline std::vector<NodeId> node_ids(const NetworkView& network,
                                    const std::vector<std::string_view>& names) {
  std::vector<NodeId> ids;
  ids.reserve(names.size());
  for (const std::string_view name : names)
    ids.push_back(network.find(name).value_or(kNoNode));
  return ids;
}

// Searches from `start` to the node named `goal_name` with an array-heap search of its own. A
// goal no node bears is NoRoute, as the search below the names sees it.
inline Expected<Route, RouteFailure> find_shortest_path(
    const NetworkView& network, NodeId start, std::string_view goal_name,
    std::optional<SearchLimits> limits = std::nullopt) {
  try {
    const NodeId goal = network.find(goal_name).value_or(kNoNode);
    RouteSearch search(
        network, [&] { return any_negative_cost(network); }, limits);
    return search.route(start, goal);
  } catch (const std::bad_alloc&) {
    return unexpected(RouteFailure::out_of_memory(last_failed_request()));
  } catch (const NetworkDamage& damage) {
    return unexpected(RouteFailure::damaged(damage.check, damage.offset));
  }
}

}  // namespace orvane
