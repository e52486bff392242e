#include <atomic>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/allocation_failure.h"
#include "orvane/batch.h"

namespace orvane {
namespace {

using Answer = Expected<Route, RouteFailure>;

// The pairs that share a start, in the order the start first appears.
struct Group {
  // A view of the caller's characters, taken from the first place that names this start; they must
  // outlive the group.
  std::string_view start;
  std::vector<std::size_t> pairs;
};

std::vector<Group> group_by_start(std::span<const RoutePair> pairs) {
  std::vector<Group> groups;
  std::unordered_map<std::string_view, std::size_t> by_start;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto [at, fresh] = by_start.try_emplace(pairs[i].start, groups.size());
    if (fresh) groups.push_back(Group{pairs[i].start, {}});
    groups[at->second].pairs.push_back(i);
  }
  return groups;
}

// Takes groups from `next` until none is left, answering each into `answers`. A memory request
// that fails outside a search (the searcher's scratch, the list of goals) is the answer of the
// group that needed it, and the next group tries again.
void answer_groups(const Network& network, std::span<const RoutePair> pairs,
                   const std::vector<Group>& groups, std::atomic<std::size_t>& next,
                   std::vector<Answer>& answers) {
  std::optional<Searcher> searcher;
  std::vector<std::string_view> goals;
  for (std::size_t g = next.fetch_add(1); g < groups.size(); g = next.fetch_add(1)) {
    const Group& group = groups[g];
    try {
      if (!searcher) searcher.emplace(network);
      if (group.pairs.size() == 1) {
        answers[group.pairs[0]] = searcher->route(group.start, pairs[group.pairs[0]].goal);
        continue;
      }
      goals.clear();
      for (const std::size_t i : group.pairs)
        goals.push_back(pairs[i].goal);
      std::vector<Answer> found = searcher->routes_from(group.start, goals);
      for (std::size_t k = 0; k < found.size(); ++k)
        answers[group.pairs[k]] = std::move(found[k]);
    } catch (const std::bad_alloc&) {
      const RouteFailure failure = RouteFailure::out_of_memory(last_failed_request());
      for (const std::size_t i : group.pairs)
        answers[i] = unexpected(failure);
    }
  }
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
  const std::vector<Group> groups = group_by_start(pairs);
  std::vector<Answer> answers(pairs.size(), unexpected(RouteFailure::no_route()));
  std::atomic<std::size_t> next{0};
  const std::size_t threads = std::min<std::size_t>(std::max(jobs, 1u), groups.size());
  std::vector<std::thread> workers;
  workers.reserve(threads);  // no growth between two starts, which could throw past a running one
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      workers.emplace_back([&] { answer_groups(network, pairs, groups, next, answers); });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked: the same answers
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  answer_groups(network, pairs, groups, next, answers);
  for (std::thread& worker : workers)
    worker.join();
  return answers;
}

}  // namespace orvane
