// orvane-route-pairs IMAGE PAIRS JOBS [REPEAT]: opens an image, reads a pairs file (Start,Goal)
// whole, and prints the seconds route_pairs takes over them (REPEAT times, default 1: the first
// also reads the image's pages), with how many answers were routes: the
// C++ side of the Python module's overhead (bench/python_routes.py times net.routes on the same
// pairs). A measuring aid, not a program for users: failures print describe() and exit 1.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvane/batch.h"
#include "orvane/image.h"
#include "orvane/query_pairs.h"

int main(int argc, char** argv) {
  using namespace orvane;
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: orvane-route-pairs IMAGE PAIRS JOBS [REPEAT]\n");
    return 2;
  }
  auto network = open_image(argv[1]);
  if (!network) return std::fprintf(stderr, "%s\n", describe(network.error()).c_str()), 1;
  auto reader = QueryPairReader::open(argv[2]);
  if (!reader) return std::fprintf(stderr, "%s\n", describe(reader.error()).c_str()), 1;
  std::vector<std::string> names;
  QueryPairReader::Outcome outcome;
  for (QueryPair pair; (outcome = reader->next(pair)) == QueryPairReader::Outcome::Pair;) {
    names.emplace_back(pair.start);
    names.emplace_back(pair.goal);
  }
  if (outcome == QueryPairReader::Outcome::Error) {
    return std::fprintf(stderr, "%s\n", describe(reader->error(), reader->path()).c_str()), 1;
  }
  std::vector<RoutePair> pairs;
  for (std::size_t i = 0; i + 1 < names.size(); i += 2)
    pairs.push_back({names[i], names[i + 1]});
  const auto jobs = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  const unsigned long repeat = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 1;
  for (unsigned long r = 0; r < repeat; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const auto answers = route_pairs(*network, pairs, jobs);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::size_t routes = 0;
    for (const auto& answer : answers)
      routes += answer.has_value() ? 1U : 0U;
    std::printf("%zu pairs, %zu routes, %.3f s\n", pairs.size(), routes, took.count());
  }
  return 0;
}
