#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/allocation_failure.h"
#include "network/network_damage.h"
#include "network/network_view.h"
#include "orvane/batch.h"

namespace orvane {
namespace {

using Answer = Expected<Route, RouteFailure>;

// The pairs that share a start, in the order the start first appears.
struct Group {
  std::string_view start;
  std::vector<std::size_t> pairs;
};

// The places of each distinct start of `starts`, in the order starts first appear.
std::vector<Group> group_starts(std::span<const std::string_view> starts) {
  std::vector<Group> groups;
  std::unordered_map<std::string_view, std::size_t> by_start;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto [at, fresh] = by_start.try_emplace(starts[i], groups.size());
    if (fresh) groups.push_back(Group{starts[i], {}});
    groups[at->second].pairs.push_back(i);
  }
  return groups;
}

// Calls answer(searcher, g) for every g below `count` on up to `jobs` threads, each with a
// Searcher of its own, the groups taken in turn. A memory request that fails outside a search
// (the searcher's scratch, a group's lists) is fail(g, failure) for the group that needed it,
// and the next group tries again.
template <typename AnswerGroup, typename FailGroup>
void share_out(const Network& network, std::size_t count, unsigned jobs, AnswerGroup&& answer,
               FailGroup&& fail) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    std::optional<Searcher> searcher;
    for (std::size_t g = next.fetch_add(1); g < count; g = next.fetch_add(1)) {
      try {
        if (!searcher) searcher.emplace(network);
        answer(*searcher, g);
      } catch (const std::bad_alloc&) {
        fail(g, RouteFailure::out_of_memory(last_failed_request()));
      }
    }
  };
  const std::size_t threads = std::min<std::size_t>(std::max(jobs, 1u), count);
  std::vector<std::thread> workers;
  workers.reserve(threads);  // no growth between two starts, which could throw past a running one
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads than asked: the same answers
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  work();
  for (std::thread& worker : workers)
    worker.join();
}

}  // namespace

RouteStatus status_of(const Answer& answer) noexcept {
  if (answer) return RouteStatus::Ok;
  switch (answer.error().kind()) {
    case RouteFailure::Kind::NoRoute:
      return RouteStatus::NoRoute;
    case RouteFailure::Kind::UnknownStart:
      return RouteStatus::UnknownStart;
    case RouteFailure::Kind::UnknownGoal:
      return RouteStatus::UnknownGoal;
    case RouteFailure::Kind::FallingCycle:
      return RouteStatus::FallingCycle;
    case RouteFailure::Kind::TooLong:
      return RouteStatus::TooLong;
    case RouteFailure::Kind::OutOfMemory:
    case RouteFailure::Kind::Damaged:  // excluded by the contract
      break;
  }
  return RouteStatus::OutOfMemory;
}

std::vector<Answer> route_pairs(const Network& network, std::span<const RoutePair> pairs,
                                unsigned jobs) {
  // The engine, grouping the whole batch at once; each answer lands in its place.
  std::vector<Answer> answers(pairs.size(), unexpected(RouteFailure::no_route()));
  AnswersInPlace sink(answers);
  BatchOptions options;
  options.jobs = jobs;
  options.window = std::max<std::size_t>(pairs.size(), 1);
  PairBatch batch(network, sink, options);
  for (const RoutePair& pair : pairs)
    batch.add(pair.start, pair.goal);
  const Expected<std::uint64_t, BatchEnd> end = batch.finish();
  if (end) return answers;
  // Nothing past damage is trusted, and nothing past a shortage was answered.
  std::optional<RouteFailure> rest;
  if (const auto* damaged = std::get_if<BatchEnd::Damaged>(&end.error().detail())) {
    rest = damaged->failure;
  } else if (const auto* short_of = std::get_if<BatchEnd::OutOfMemory>(&end.error().detail())) {
    rest = RouteFailure::out_of_memory(short_of->requested);
  }
  if (rest) {
    for (std::size_t i = static_cast<std::size_t>(end.error().delivered()); i < answers.size(); ++i)
      answers[i] = unexpected(*rest);
  }
  return answers;
}

RouteMatrix route_matrix(const Network& network, std::span<const std::string_view> starts,
                         std::span<const std::string_view> goals, unsigned jobs) {
  // The rows of each distinct start.
  const std::vector<Group> groups = group_starts(starts);
  RouteMatrix matrix;
  matrix.rows = starts.size();
  matrix.columns = goals.size();
  matrix.answers.assign(matrix.rows * matrix.columns, unexpected(RouteFailure::no_route()));
  if (goals.empty()) return matrix;
  const std::vector<std::string_view> goal_list(goals.begin(), goals.end());
  const auto row = [&](std::size_t r) {
    return matrix.answers.begin() + static_cast<std::ptrdiff_t>(r * goals.size());
  };
  share_out(
      network, groups.size(), jobs,
      [&](Searcher& searcher, std::size_t g) {
        const Group& group = groups[g];
        std::vector<Answer> found = goals.size() == 1
                                        ? std::vector<Answer>{searcher.route(group.start, goals[0])}
                                        : searcher.routes_from(group.start, goal_list);
        for (std::size_t k = 1; k < group.pairs.size(); ++k)
          std::copy(found.begin(), found.end(), row(group.pairs[k]));
        std::move(found.begin(), found.end(), row(group.pairs[0]));
      },
      [&](std::size_t g, const RouteFailure& failure) {
        for (const std::size_t r : groups[g].pairs)
          std::fill(row(r), row(r) + static_cast<std::ptrdiff_t>(goals.size()),
                    Answer(unexpected(failure)));
      });
  return matrix;
}

std::vector<Expected<NearestRoute, RouteFailure>> route_nearest(
    const Network& network, std::span<const std::string_view> starts,
    std::span<const std::string_view> goals, unsigned jobs) {
  using Nearest = Expected<NearestRoute, RouteFailure>;
  const std::vector<Group> groups = group_starts(starts);
  // The goals looked up once; damage met there is every answer.
  std::vector<NodeId> goal_ids;
  goal_ids.reserve(goals.size());
  try {
    for (const std::string_view goal : goals)
      goal_ids.push_back(network.view().find(goal).value_or(kNoNode));
  } catch (const NetworkDamage& damage) {
    return std::vector<Nearest>(starts.size(),
                                unexpected(RouteFailure::damaged(damage.check, damage.offset)));
  }
  std::vector<Nearest> answers(starts.size(), unexpected(RouteFailure::no_route()));
  share_out(
      network, groups.size(), jobs,
      [&](Searcher& searcher, std::size_t g) {
        Nearest found = searcher.nearest(groups[g].start, goal_ids);
        for (std::size_t k = 1; k < groups[g].pairs.size(); ++k)
          answers[groups[g].pairs[k]] = found;
        answers[groups[g].pairs[0]] = std::move(found);
      },
      [&](std::size_t g, const RouteFailure& failure) {
        for (const std::size_t i : groups[g].pairs)
          answers[i] = unexpected(failure);
      });
  return answers;
}

}  // namespace orvane
