// The image reader: whatever the bytes, opening and verifying must end without a fault, and a
// network that opens must route between its nodes without one. Checksums would keep nearly
// every mutation at the first check, so the input is resealed first (each in-range section's
// hash, the block hashes, the length and the header's checksum recomputed), as a crafted file
// would be; the bytes as given
// are opened too, and must be refused when their checksum is wrong.
//
// Properties: an image that verifies also opens; an opened network's chains pass no run twice
// (every hop exactly once when it verifies); a verified image finds every node by its
// name, and no search over it meets damage; damage a search meets lies inside the file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/content_hash.h"
#include "image/image_format.h"
#include "orvane/image.h"
#include "orvane/search.h"
#include "support/fuzz_check.h"
#include "support/image_seal.h"
#include "support/memory_files.h"

namespace {

using namespace orvane;
using MemoryImage = orvane::testing::MemoryPath;
using namespace orvane::image_format;

void route_a_little(const Network& network, bool verified, std::size_t file_size) {
  std::size_t visited = 0;
  for (NodeId id = 0; id < network.node_count(); ++id) {
    // Chains only move forward, so a node's walk passes each run at most once; runs that
    // overlap (which only verify_image refuses) may show it a hop more than once.
    std::size_t own = 0;
    network.for_each_hop(id, [&](const Hop&) { ++own; });
    const std::size_t hops = network.hop_count();
    FUZZ_CHECK(own <= hops * hops, "%zu hops visited of %zu", own, hops);
    visited += own;
  }
  if (verified) FUZZ_CHECK(visited == network.hop_count(), "a verified image skipped a hop");
  const auto check_damage = [&](const Expected<Route, RouteFailure>& route) {
    if (route) return;
    const auto* damaged = std::get_if<RouteFailure::Damaged>(&route.error().detail());
    if (damaged == nullptr) return;
    FUZZ_CHECK(!verified, "a search over a verified image met damage");
    FUZZ_CHECK(damaged->offset < file_size, "damage at byte %llu of %zu",
               static_cast<unsigned long long>(damaged->offset), file_size);
  };
  const NodeId few = static_cast<NodeId>(std::min<std::size_t>(network.node_count(), 4));
  Searcher searcher(network);
  for (NodeId a = 0; a < few; ++a) {
    const std::string start(network.name(a));
    if (verified) FUZZ_CHECK(network.find(start) == a, "node %u not found by its name", a);
    for (NodeId b = 0; b < few; ++b) {
      auto route = searcher.route(start, network.name(b));
      check_damage(route);
      // By name: an image that does not verify may give two nodes one name.
      if (route) {
        FUZZ_CHECK(network.name(route->nodes.front()) == start &&
                       network.name(route->nodes.back()) == network.name(b),
                   "a route's ends");
      }
    }
  }
  constexpr std::string_view kStranger = "\x01 no such node";
  if (few > 0 && !network.find(kStranger)) {
    auto unknown = searcher.route(network.name(0), kStranger);
    FUZZ_CHECK(!unknown.has_value(), "a route to a name no node bears");
    check_damage(unknown);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string given(reinterpret_cast<const char*>(data), size);
  std::string sealed = given;
  orvane::testing::reseal_image(sealed);
  {
    const MemoryImage raw(given);
    auto opened = open_image(raw.path());
    // The header's checksum is checked before anything it covers is followed.
    if (given.size() >= kTableEnd && given.compare(0, kTableEnd, sealed, 0, kTableEnd) != 0) {
      std::string header = given.substr(0, kTableEnd);
      std::memset(header.data() + offsetof(Header, checksum), 0, 8);
      std::uint64_t stored;
      std::memcpy(&stored, given.data() + offsetof(Header, checksum), 8);
      if (stored != content_hash(header.data(), header.size())) {
        FUZZ_CHECK(!opened.has_value(), "an image with a wrong header checksum opened");
      }
    }
  }
  const MemoryImage image(sealed);
  auto verified = verify_image(image.path());
  auto opened = open_image(image.path());
  if (verified) FUZZ_CHECK(opened.has_value(), "a verified image did not open");
  if (opened) route_a_little(*opened, verified.has_value(), sealed.size());
  return 0;
}
