#pragma once
// The network's vocabulary: node ids, the classes of nodes, a hop, and the two ends of one.

#include <cstdint>

namespace orvane {

// Nodes are numbered densely from 0 in the order the link files first name them.
using NodeId = std::uint32_t;

// The class of a node, read from the last character of its name: a final digit d selects
// Starmander, Starmeleon or Starzard by d mod 3, anything else UserOrGatewayStation.
enum class TargetType : unsigned char {
  Starmander = 0,
  Starmeleon = 1,
  Starzard = 2,
  UserOrGatewayStation = 3,
};

// A hop leaving a node: where it leads, and what it costs (its Range times the weight of the
// class of the node it leads to).
struct Hop {
  NodeId dest;
  double cost;
};

// The two ends of the hops that Network::without takes out: every hop recorded from `source`
// to `dest`, repeats included.
struct HopEnds {
  NodeId source;
  NodeId dest;
  friend bool operator==(const HopEnds&, const HopEnds&) = default;
};

}  // namespace orvane
