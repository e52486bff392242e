// Loads a network once, then answers every pair of a file: one line "START GOAL" each (names
// without spaces). Prints each route as "START -> GOAL: COST over HOPS hops: NAME NAME ..." or
// the reason there is none, as the command line would give it.
//
//   route_pairs GATEWAY_FILE SATELLITE_FILE USER_FILE PAIRS_FILE

#include <cstdio>
#include <fstream>
#include <string>

#include "orvane/orvane.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: route_pairs GATEWAY_FILE SATELLITE_FILE USER_FILE PAIRS_FILE\n");
    return 2;
  }
  orvane::Expected<orvane::Network, orvane::LoadError> network =
      orvane::load_network({argv[1], argv[2], argv[3]});
  if (!network) {
    std::fprintf(stderr, "%s\n", orvane::describe(network.error()).c_str());
    return 1;
  }
  orvane::Searcher searcher(*network);
  std::ifstream pairs(argv[4]);
  std::string start, goal;
  while (pairs >> start >> goal) {
    const auto route = searcher.route(start, goal);
    if (!route) {
      std::printf("%s -> %s: %s\n", start.c_str(), goal.c_str(),
                  orvane::describe(route.error(), *network, start, goal).c_str());
      continue;
    }
    std::printf("%s -> %s: %.17g over %zu hops:", start.c_str(), goal.c_str(), route->cost,
                route->hops());
    for (const orvane::NodeId node : route->nodes)
      std::printf(" %s", orvane::quoted_form(network->name(node)).c_str());
    std::printf("\n");
  }
  return 0;
}
