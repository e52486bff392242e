// orvane-image-route IMAGE START GOAL: opens an image and prints the route as the command line
// does (quoted names, one a line), for timing an open and one answer against a whole load.
// With --verify IMAGE it checks the image and prints its counts. A measuring aid, not a program
// for users: failures print describe() and exit 1.

#include <cstdio>
#include <string>
#include <string_view>

#include "orvane/image.h"
#include "orvane/search.h"
#include "orvane/text.h"

int main(int argc, char** argv) {
  using namespace orvane;
  if (argc == 3 && std::string_view(argv[1]) == "--verify") {
    auto summary = verify_image(argv[2]);
    if (!summary) return std::fprintf(stderr, "%s\n", describe(summary.error()).c_str()), 1;
    std::printf("%llu nodes, %llu hops, %llu bytes\n",
                static_cast<unsigned long long>(summary->node_count),
                static_cast<unsigned long long>(summary->hop_count),
                static_cast<unsigned long long>(summary->file_size));
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: orvane-image-route IMAGE START GOAL | --verify IMAGE\n");
    return 2;
  }
  auto network = open_image(argv[1]);
  if (!network) return std::fprintf(stderr, "%s\n", describe(network.error()).c_str()), 1;
  Searcher searcher(*network);
  auto route = searcher.route(argv[2], argv[3]);
  if (!route) {
    std::fprintf(stderr, "%s\n", describe(route.error(), *network, argv[2], argv[3]).c_str());
    return 1;
  }
  std::string out;
  for (const NodeId node : route->nodes) out += quoted_form(network->name(node)) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
