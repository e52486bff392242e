#include "network/node_registry.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "test_support.h"

namespace orvane {
namespace {

TEST(NodeRegistry, InternsNamesIntoDenseStableIds) {
  NodeRegistry registry;
  bool inserted = false;
  EXPECT_EQ(registry.intern("", inserted), 0u);  // the empty name is a name like any other
  EXPECT_TRUE(inserted);
  // Enough names to grow the table several times; views handed out earlier stay valid.
  const std::string_view first = registry.name(0);
  for (int i = 1; i < 20000; ++i) {
    EXPECT_EQ(registry.intern("node-" + std::to_string(i), inserted), static_cast<NodeId>(i));
    EXPECT_TRUE(inserted);
  }
  const std::string long_name(600000, 'x');  // larger than an arena chunk's share
  const NodeId long_id = registry.intern(long_name, inserted);
  for (int i = 1; i < 20000; ++i) {
    const std::string name = "node-" + std::to_string(i);
    ASSERT_EQ(registry.find(name), static_cast<NodeId>(i));
    ASSERT_EQ(registry.name(static_cast<NodeId>(i)), name);
    EXPECT_EQ(registry.intern(name, inserted), static_cast<NodeId>(i));
    EXPECT_FALSE(inserted);
  }
  EXPECT_EQ(first, "");
  EXPECT_EQ(registry.name(long_id), long_name);
  EXPECT_FALSE(registry.find("node-20000").has_value());
  EXPECT_FALSE(registry.find("Node-1").has_value());  // case counts
  EXPECT_EQ(registry.size(), 20001u);
}

TEST(NodeRegistry, TellsApartNamesThatDifferInAnyByte) {
  // Every length around the 4- and 8-byte word boundaries, each name differing from the next
  // in one byte only, at every position.
  NodeRegistry registry;
  std::vector<std::string> names;
  for (std::size_t length = 1; length <= 20; ++length) {
    const std::string base(length, 'a');
    names.push_back(base);
    for (std::size_t i = 0; i < length; ++i) {
      std::string other = base;
      other[i] = 'b';
      names.push_back(other);
    }
  }
  bool inserted = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(registry.intern(names[i], inserted), i) << names[i];
    EXPECT_TRUE(inserted) << names[i];
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(registry.find(names[i]), i);
}

TEST(NodeRegistry, HopsKeepTheirRecordingOrder) {
  NodeRegistry registry;
  bool inserted = false;
  const NodeId a = registry.intern("A", inserted);
  const NodeId b = registry.intern("B", inserted);
  // A's hops come in two runs, interrupted by one of B's.
  ASSERT_TRUE(registry.append_hop(a, b, 3.0));
  ASSERT_TRUE(registry.append_hop(b, a, 1.0));
  ASSERT_TRUE(registry.append_hop(a, a, 2.0));
  ASSERT_TRUE(registry.append_hop(a, b, 1.0));
  EXPECT_EQ(testing::hops_of(registry, "A"),
            (testing::NamedHops{{"B", 3.0}, {"A", 2.0}, {"B", 1.0}}));
  EXPECT_EQ(testing::hops_of(registry, "B"), (testing::NamedHops{{"A", 1.0}}));
  EXPECT_EQ(registry.hop_count(), 4u);
}

TEST(NodeRegistry, RefusesNodesAndHopsPastItsLimits) {
  NodeRegistry registry(RegistryLimits{2, 1});
  bool inserted = false;
  const NodeId a = registry.intern("A", inserted);
  const NodeId b = registry.intern("B", inserted);
  EXPECT_EQ(registry.intern("C", inserted), NodeRegistry::kNoNode);
  EXPECT_FALSE(inserted);
  EXPECT_FALSE(registry.find("C").has_value());
  EXPECT_EQ(registry.intern("B", inserted), b);  // known names are still found
  EXPECT_TRUE(registry.append_hop(a, b, 1.0));
  EXPECT_FALSE(registry.append_hop(b, a, 1.0));
  EXPECT_EQ(testing::hops_of(registry, "B"), testing::NamedHops{});
  EXPECT_EQ(registry.size(), 2u);
}

TEST(NodeRegistry, DefaultLimitsLeaveTheSearchItsTwoMarkerIds) {
  EXPECT_EQ(RegistryLimits{}.nodes, std::size_t{0xFFFFFFFE});  // 2^32 - 2 nodes
  EXPECT_EQ(RegistryLimits{}.hops, std::size_t{0xFFFFFFFF});
  EXPECT_EQ(NodeRegistry::kNoNode, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace orvane
