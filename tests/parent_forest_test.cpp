#include "search/parent_forest.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace orvane {
namespace {

constexpr NodeId kNone = kNoNode;

// The same forest as a plain parent array, walked link by link.
struct PlainForest {
  std::vector<NodeId> parent;
  bool is_ancestor(NodeId ancestor, NodeId node) const {
    for (NodeId at = node; at != kNone; at = parent[at]) {
      if (at == ancestor) return true;
    }
    return false;
  }
};

// Grows one tree from node 0 by attaching leaves, moves subtrees about and asks about
// ancestry, in a random mix, as the search does; every answer must match the plain walk.
TEST(ParentForest, AgreesWithWalkingTheParentLinks) {
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    std::mt19937 random(seed);
    // Deep chains come from attaching mostly to recent nodes.
    const NodeId count = seed == 1 ? 8 : 400;
    ParentForest forest(count);
    PlainForest plain{std::vector<NodeId>(count, kNone)};
    NodeId attached = 1;
    // Some attached before any question, as when the forest is built part-way through a search.
    for (; attached < count / 4; ++attached) {
      const NodeId parent =
          attached - 1 - static_cast<NodeId>(random() % std::min<NodeId>(attached, 3));
      forest.attach(attached, parent);
      plain.parent[attached] = parent;
    }
    const auto any_attached = [&] { return static_cast<NodeId>(random() % attached); };
    for (int step = 0; step < 20000; ++step) {
      const unsigned what = random() % 8;
      if (what == 0 && attached < count) {
        const NodeId parent = any_attached();
        forest.attach(attached, parent);
        plain.parent[attached] = parent;
        ++attached;
      } else if (what <= 2 && attached > 1) {
        const NodeId node = 1 + static_cast<NodeId>(random() % (attached - 1));
        const NodeId parent = any_attached();
        if (plain.is_ancestor(node, parent)) continue;
        forest.move(node, parent);
        plain.parent[node] = parent;
      } else {
        const NodeId a = any_attached(), b = any_attached();
        ASSERT_EQ(forest.is_ancestor(a, b), plain.is_ancestor(a, b))
            << "seed " << seed << " step " << step << ": " << a << " above " << b;
      }
    }
  }
}

}  // namespace
}  // namespace orvane
