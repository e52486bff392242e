// orvane-without-timing IMAGE [SEARCHES] [ROUNDS] [array-heap]: opens an image and prints the
// seconds one Searcher takes for SEARCHES routes (default 2000) from random terminals to random
// gateways (with the array heap alone after "array-heap"),
// over the whole network and over it with one satellite and ten hops taken out
// (Network::without), round after round (default 5; the first also grows each network's region
// and reads the image's pages), then the median of each and their ratio. The parts lie on the
// routes asked, so the network with them taken out answers otherwise. A measuring aid, not a
// program for users: failures print describe() and exit 1.
//
// Terminals are the nodes of the user and gateway class with hops, gateways those without.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/image.h"
#include "orvane/search.h"

namespace {

using namespace orvane;

struct Timed {
  double seconds;
  std::size_t routes;
  SearchStats stats;
};

Timed time_searches(const Network& network,
                    const std::vector<std::pair<std::string_view, std::string_view>>& pairs,
                    SearchOptions options) {
  Searcher searcher(network, options);
  std::size_t routes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [from, to] : pairs)
    routes += searcher.route(from, to).has_value() ? 1U : 0U;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {took.count(), routes, searcher.stats()};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5 || (argc == 5 && std::string_view(argv[4]) != "array-heap")) {
    std::fprintf(stderr, "usage: orvane-without-timing IMAGE [SEARCHES] [ROUNDS] [array-heap]\n");
    return 2;
  }
  auto whole = open_image(argv[1]);
  if (!whole) return std::fprintf(stderr, "%s\n", describe(whole.error()).c_str()), 1;
  const std::size_t searches = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
  const std::size_t rounds = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 5;
  const SearchOptions options{.array_heap_only = argc == 5};

  std::vector<NodeId> terminals, gateways;
  for (NodeId id = 0; id < whole->node_count(); ++id) {
    if (whole->target_type(id) != TargetType::UserOrGatewayStation) continue;
    bool hops = false;
    whole->for_each_hop(id, [&](const Hop&) { hops = true; });
    (hops ? terminals : gateways).push_back(id);
  }
  if (terminals.empty() || gateways.empty()) {
    return std::fprintf(stderr, "no terminals or no gateways\n"), 1;
  }
  std::mt19937 random(20260105);
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (std::size_t i = 0; i < searches; ++i) {
    pairs.emplace_back(whole->name(terminals[random() % terminals.size()]),
                       whole->name(gateways[random() % gateways.size()]));
  }

  // The first satellite of the first route, and a hop between satellites of each of the next.
  Searcher searcher(*whole);
  std::vector<NodeId> nodes;
  std::vector<HopEnds> hops;
  for (const auto& [from, to] : pairs) {
    if (hops.size() == 10) break;
    const auto route = searcher.route(from, to);
    if (!route || route->nodes.size() < 4) continue;
    if (nodes.empty()) {
      nodes.push_back(route->nodes[1]);
    } else {
      hops.push_back({route->nodes[1], route->nodes[2]});
    }
  }
  const Network parted = whole->without(nodes, hops);
  std::printf("%zu searches over %zu nodes and %zu hops; taken out: %s\n", pairs.size(),
              whole->node_count(), whole->hop_count(), describe(parted.parts_taken_out()).c_str());

  std::vector<double> whole_seconds, parted_seconds;
  for (std::size_t r = 0; r < rounds; ++r) {
    // Alternated, so that a drift of the machine's speed touches both alike.
    const Timed a = time_searches(*whole, pairs, options);
    const Timed b = time_searches(parted, pairs, options);
    whole_seconds.push_back(a.seconds);
    parted_seconds.push_back(b.seconds);
    for (const auto& [what, timed] : {std::pair{"whole", a}, std::pair{"parts out", b}}) {
      std::printf(
          "round %zu %-9s %.4f s, %zu routes; fast %llu (bounded %llu, aimed %llu), redone %llu, "
          "array heap %llu\n",
          r, what, timed.seconds, timed.routes, static_cast<unsigned long long>(timed.stats.fast),
          static_cast<unsigned long long>(timed.stats.bounded),
          static_cast<unsigned long long>(timed.stats.aimed),
          static_cast<unsigned long long>(timed.stats.redone),
          static_cast<unsigned long long>(timed.stats.array_heap));
    }
  }
  const double w = median(whole_seconds), p = median(parted_seconds);
  std::printf("median: whole %.4f s, parts out %.4f s, ratio %.3f\n", w, p, p / w);
  return 0;
}
