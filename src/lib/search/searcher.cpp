#include <algorithm>
#include <new>
#include <optional>

#include "common/allocation_failure.h"
#include "network/node_registry.h"
#include "orvane/search.h"
#include "output/quoted_form.h"
#include "search/indexed_search.h"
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
  // The counts above are the files'; what was taken out since may be why there is no route.
  if (network.parts_taken_out() != PartsTakenOut{}) {
    text += "\n  after loading, parts were taken out of the network: " +
            describe(network.parts_taken_out());
  }
  return text;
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

struct Searcher::Searches {
  SearchOptions options;
  SearchStats stats;
  std::optional<IndexedSearch> fast;
  std::unique_ptr<RouteSearch> array_heap;

  // The array-heap search, made the first time it is needed. Throws std::bad_alloc.
  RouteSearch& array_heap_over(const Network& network) {
    if (!array_heap) {
      // The step limit counts the hops that remain, as over a network recorded with those.
      array_heap = std::make_unique<RouteSearch>(
          network.view(), [network] { return network.has_negative_costs(); },
          search_limits(network.node_count(), network.hop_count()));
    }
    return *array_heap;
  }
};

Searcher::Searcher(Network network, SearchOptions options)
    : network_(std::move(network)), searches_(std::make_unique<Searches>()) {
  searches_->options = options;
}

Searcher::~Searcher() = default;
Searcher::Searcher(Searcher&&) noexcept = default;
Searcher& Searcher::operator=(Searcher&&) noexcept = default;

SearchStats Searcher::stats() const noexcept {
  SearchStats stats = searches_->stats;
  if (searches_->fast) {
    stats.bounded = searches_->fast->stats().bounded;
    stats.taken = searches_->fast->stats().taken;
    stats.bucketed = searches_->fast->stats().bucketed;
    stats.aimed = searches_->fast->stats().aimed;
  }
  return stats;
}

namespace {

// The id of the node named `name`: kNoNode for none, or the failure where the lookup met damage.
Expected<NodeId, RouteFailure> find_node(const Network& network, std::string_view name) {
  try {
    return network.view().find(name).value_or(kNoNode);
  } catch (const NetworkDamage& damage) {
    return unexpected(RouteFailure::damaged(damage.check, damage.offset));
  }
}

// A goal no node bears is told apart from one no hop leads to here, below the names.
void name_unknown_goal(Expected<Route, RouteFailure>& answer, NodeId goal) {
  if (goal == kNoNode && !answer && answer.error().kind() == RouteFailure::Kind::NoRoute) {
    answer = unexpected(RouteFailure::unknown_goal());
  }
}

}  // namespace

std::vector<Expected<Route, RouteFailure>> Searcher::search(NodeId start,
                                                            std::span<const NodeId> goals) {
  using Answer = Expected<Route, RouteFailure>;
  Searches& searches = *searches_;
  std::vector<Answer> answers;
  try {
    // A searcher's first search over a network loaded from link files takes the array heap
    // rather than read every hop to learn whether any costs less than zero: the command line
    // searches once. Every later search knows, and takes the fast search where none does.
    std::optional<bool> negative = network_.negative_costs_if_known();
    const bool first = searches.stats.fast + searches.stats.redone + searches.stats.array_heap == 0;
    if (!negative && !first) negative = network_.has_negative_costs();
    if (negative == false && !searches.options.array_heap_only) {
      // Without negative ranges a goal no node bears is never taken and nothing else can end
      // the search early: no search is needed for it.
      if (std::all_of(goals.begin(), goals.end(), [](NodeId goal) { return goal == kNoNode; })) {
        ++searches.stats.fast;
        return std::vector<Answer>(goals.size(), unexpected(RouteFailure::no_route()));
      }
      if (!searches.fast) searches.fast.emplace(network_.view(), network_.search_share());
      if (searches.fast->routes_from(start, goals, answers)) {
        ++searches.stats.fast;
        return answers;
      }
      ++searches.stats.redone;
    } else {
      ++searches.stats.array_heap;
    }
    RouteSearch& array_heap = searches.array_heap_over(network_);
    if (goals.size() == 1) {
      answers.clear();
      answers.push_back(array_heap.route(start, goals[0]));
      return answers;
    }
    return array_heap.routes_from(start, goals);
  } catch (const std::bad_alloc&) {
    const RouteFailure failure = RouteFailure::out_of_memory(last_failed_request());
    answers.assign(goals.size(), unexpected(failure));
    return answers;
  }
}

Expected<Route, RouteFailure> Searcher::route(std::string_view start, std::string_view goal) {
  const Expected<NodeId, RouteFailure> start_id = find_node(network_, start);
  if (!start_id) return unexpected(start_id.error());
  if (*start_id == kNoNode) return unexpected(RouteFailure::unknown_start());
  const Expected<NodeId, RouteFailure> goal_id = find_node(network_, goal);
  if (!goal_id) return unexpected(goal_id.error());
  std::vector<Expected<Route, RouteFailure>> found = search(*start_id, std::span(&*goal_id, 1));
  name_unknown_goal(found[0], *goal_id);
  return std::move(found[0]);
}

std::vector<Expected<Route, RouteFailure>> Searcher::routes_from(
    std::string_view start, const std::vector<std::string_view>& goals) {
  using Answer = Expected<Route, RouteFailure>;
  const Expected<NodeId, RouteFailure> start_id = find_node(network_, start);
  if (!start_id) return std::vector<Answer>(goals.size(), unexpected(start_id.error()));
  if (*start_id == kNoNode) {
    return std::vector<Answer>(goals.size(), unexpected(RouteFailure::unknown_start()));
  }
  std::vector<NodeId> goal_ids;
  goal_ids.reserve(goals.size());
  for (const std::string_view goal : goals) {
    const Expected<NodeId, RouteFailure> id = find_node(network_, goal);
    // Whatever a search would answer comes from the same damaged image: none is given.
    if (!id) return std::vector<Answer>(goals.size(), unexpected(id.error()));
    goal_ids.push_back(*id);
  }
  std::vector<Answer> answers = search(*start_id, goal_ids);
  for (std::size_t i = 0; i < goals.size(); ++i)
    name_unknown_goal(answers[i], goal_ids[i]);
  return answers;
}

Expected<NearestRoute, RouteFailure> Searcher::nearest(std::string_view start,
                                                       const std::vector<std::string_view>& goals) {
  std::vector<NodeId> goal_ids;
  try {
    goal_ids.reserve(goals.size());
    for (const std::string_view goal : goals) {
      const Expected<NodeId, RouteFailure> id = find_node(network_, goal);
      if (!id) return unexpected(id.error());
      goal_ids.push_back(*id);
    }
  } catch (const std::bad_alloc&) {
    return unexpected(RouteFailure::out_of_memory(last_failed_request()));
  }
  return nearest(start, goal_ids);
}

Expected<NearestRoute, RouteFailure> Searcher::nearest(std::string_view start,
                                                       std::span<const NodeId> goal_ids) {
  const Expected<NodeId, RouteFailure> start_id = find_node(network_, start);
  if (!start_id) return unexpected(start_id.error());
  if (*start_id == kNoNode) return unexpected(RouteFailure::unknown_start());
  Searches& searches = *searches_;
  try {
    std::optional<bool> negative = network_.negative_costs_if_known();
    const bool first = searches.stats.fast + searches.stats.redone + searches.stats.array_heap == 0;
    if (!negative && !first) negative = network_.has_negative_costs();
    if (negative == false && !searches.options.array_heap_only) {
      if (!searches.fast) searches.fast.emplace(network_.view(), network_.search_share());
      NodeId chosen = kNoNode;
      Route route;
      if (searches.fast->nearest_from(*start_id, goal_ids, chosen, route)) {
        ++searches.stats.fast;
        if (chosen == kNoNode) return unexpected(RouteFailure::no_route());
        const auto at = std::find(goal_ids.begin(), goal_ids.end(), chosen);
        return NearestRoute{static_cast<std::size_t>(at - goal_ids.begin()), std::move(route)};
      }
      ++searches.stats.redone;
    } else {
      ++searches.stats.array_heap;
    }
    // The array heap stops at the first goal to leave its queue, which defines the answer.
    return searches.array_heap_over(network_).nearest(*start_id, goal_ids);
  } catch (const std::bad_alloc&) {
    return unexpected(RouteFailure::out_of_memory(last_failed_request()));
  }
}

}  // namespace orvane
