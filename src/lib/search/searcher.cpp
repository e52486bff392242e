#include <new>

#include "common/allocation_failure.h"
#include "network/node_registry.h"
#include "orvane/search.h"
#include "output/quoted_form.h"
#include "search/route_search.h"

namespace orvane {
namespace {

// "1 row" or "2 rows".
std::string count_rows(std::uint64_t rows) {
  return std::to_string(rows) + (rows == 1 ? " row" : " rows");
}

// The lines after a missing route's first one: a file whose links are each written once
// records no hop at all, and only these counts show that it is the rule, not the search.
std::string describe_recording(const Network& network) {
  std::string text;
  for (const LinkFileKind file :
       {LinkFileKind::Gateway, LinkFileKind::Satellite, LinkFileKind::User}) {
    const FileStats& stats = network.file_stats(file);
    text += "\n  the " + std::string(noun(file)) + " file " + quoted_form(network.file_path(file)) +
            ": " + count_rows(stats.hops_recorded) + " recorded a hop, " +
            count_rows(stats.rows_only_creating) + " only created nodes";
  }
  text +=
      "\n  a row records its hop only when its destination node already existed before it (the "
      "first row naming a node as destination only creates it)";
  return text;
}

// The search sees only ids, so a goal it never met may be one that no file names: that is
// told apart here, for route() and routes_from() alike.
void name_unknown_goal(Expected<Route, RouteFailure>& answer, const Network& network,
                       std::string_view goal) {
  if (!answer && answer.error().kind() == RouteFailure::Kind::NoRoute && !network.find(goal)) {
    answer = unexpected(RouteFailure::unknown_goal());
  }
}

}  // namespace

std::string describe(const RouteFailure& failure, const Network& network, std::string_view start,
                     std::string_view goal) {
  switch (failure.kind()) {
    case RouteFailure::Kind::UnknownStart:
      return "no node is named " + quoted_form(start) +
             ": the start is in none of the three link files";
    case RouteFailure::Kind::UnknownGoal:
      // A goal that no file names is a different mistake from one that no hop leads to.
      return "no node is named " + quoted_form(goal) +
             ": the goal is in none of the three link files" + describe_recording(network);
    case RouteFailure::Kind::NoRoute:
      return "no route from " + quoted_form(start) + " to " + quoted_form(goal) +
             ": both are in the network, but no chain of hops leads from the start to the goal" +
             describe_recording(network);
    case RouteFailure::Kind::FallingCycle: {
      // Only what was seen: going round the cycle lowered the node's cost, whether its hops
      // sum below zero or rounding made an exact sum of zero fall.
      const std::string node =
          quoted_form(network.name(std::get<RouteFailure::FallingCycle>(failure.detail()).node));
      return "a cycle of hops through " + node + ", reachable from " + quoted_form(start) +
             ", lowered the cost of " + node + " (negative ranges), so a cheapest route to " +
             quoted_form(goal) + " would pass through " + node + " twice: none is given";
    }
    case RouteFailure::Kind::TooLong: {
      const auto& too_long = std::get<RouteFailure::TooLong>(failure.detail());
      return "negative ranges make the search from " + quoted_form(start) + " to " +
             quoted_form(goal) + " too long: it stopped after " +
             std::to_string(too_long.expansions) + " node expansions and " +
             std::to_string(too_long.steps) + " steps (expansions and hops looked at); a " +
             "search may take " + std::to_string(kSearchStepMultiple) + " times the network's " +
             std::to_string(network.node_count()) + " nodes plus " +
             std::to_string(network.hop_count()) + " hops plus one, plus " +
             std::to_string(kSearchStepFloor) + " steps";
    }
    case RouteFailure::Kind::Damaged: {
      const auto& damaged = std::get<RouteFailure::Damaged>(failure.detail());
      return describe(ImageError::damaged(network.image_path(), damaged.check, damaged.offset)) +
             ", met by the search from " + quoted_form(start) + " to " + quoted_form(goal);
    }
    case RouteFailure::Kind::OutOfMemory:
      break;
  }
  return "out of memory in the search from " + quoted_form(start) + " to " + quoted_form(goal) +
         ": " +
         describe_failed_request(std::get<RouteFailure::OutOfMemory>(failure.detail()).requested);
}

Searcher::Searcher(Network network)
    : network_(std::move(network)),
      search_(std::make_unique<RouteSearch>(network_.view(), std::nullopt, [network = network_] {
        return network.has_negative_costs();
      })) {}

Searcher::~Searcher() = default;
Searcher::Searcher(Searcher&&) noexcept = default;
Searcher& Searcher::operator=(Searcher&&) noexcept = default;

namespace {

// The start's id, or the failure for its name: unknown, or where the lookup met damage.
Expected<NodeId, RouteFailure> find_start(const Network& network, std::string_view start) {
  try {
    const std::optional<NodeId> id = network.view().find(start);
    if (!id) return unexpected(RouteFailure::unknown_start());
    return *id;
  } catch (const NetworkDamage& damage) {
    return unexpected(RouteFailure::damaged(damage.check, damage.offset));
  }
}

}  // namespace

Expected<Route, RouteFailure> Searcher::route(std::string_view start, std::string_view goal) {
  const Expected<NodeId, RouteFailure> start_id = find_start(network_, start);
  if (!start_id) return unexpected(start_id.error());
  Expected<Route, RouteFailure> found = search_->route(*start_id, goal);
  name_unknown_goal(found, network_, goal);
  return found;
}

std::vector<Expected<Route, RouteFailure>> Searcher::routes_from(
    std::string_view start, const std::vector<std::string_view>& goals) {
  const Expected<NodeId, RouteFailure> start_id = find_start(network_, start);
  if (!start_id)
    return std::vector<Expected<Route, RouteFailure>>(goals.size(), unexpected(start_id.error()));
  std::vector<Expected<Route, RouteFailure>> answers = search_->routes_from(*start_id, goals);
  for (std::size_t i = 0; i < goals.size(); ++i)
    name_unknown_goal(answers[i], network_, goals[i]);
  return answers;
}

}  // namespace orvane
