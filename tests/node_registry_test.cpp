#include "network/node_registry.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/colliding_names.h"
#include "support/registry_hops.h"

namespace orvane {
namespace {

TEST(NodeRegistry, InternsNamesIntoDenseStableIds) {
  NodeRegistry registry;
  bool inserted = false;
  EXPECT_EQ(registry.intern("", inserted), 0u);  // the empty name is a name like any other
  EXPECT_TRUE(inserted);
  // Enough names to grow the table and the name bytes several times.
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
  EXPECT_EQ(registry.name(0), "");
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

// A hop's cost is the cost model's product whether its Range was kept short, kept whole, or
// the hop was given its cost; hops kept whole are found again across many words of marks.
TEST(NodeRegistry, CostsComeOutTheSameHoweverTheyAreKept) {
  NodeRegistry registry;
  bool inserted = false;
  const NodeId user = registry.intern("U1x", inserted);
  const NodeId sat = registry.intern("S-01", inserted);  // a Starmeleon
  const NodeId other = registry.intern("Other", inserted);
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    NodeId dest;
    HopRange range;
    std::optional<double> cost;  // given instead of the range
  } kinds[] = {
      {sat, HopRange::of_decimal(false, 2877914, 3), {}},
      {user, HopRange::of(0.1), {}},
      {sat, HopRange::of(1e300), {}},
      {user, {}, -2.5},
      {sat, HopRange::of_decimal(true, HopRange::kMostDigits, HopRange::kMostScale), {}},
      {user, HopRange::of(-kNaN), {}},
      {sat, {}, 7.25},
      {user, HopRange::of_decimal(true, 0, 0), {}},
      {sat, HopRange::of(12345.678901), {}},
      {user, HopRange::of(-0.0), {}},
      {sat, HopRange::of(5e-324), {}},
  };
  // Rows of two sources interleave, so hops of one source sit in many runs and mark words.
  std::vector<std::uint64_t> expected;
  for (std::size_t i = 0; i < 300; ++i) {
    const auto& kind = kinds[(i * 7 + i / 13) % std::size(kinds)];
    const NodeId src = i % 4 == 3 ? other : user;
    double cost = 0;
    if (kind.cost) {
      ASSERT_TRUE(registry.append_hop(src, kind.dest, *kind.cost));
      cost = *kind.cost;
    } else {
      ASSERT_TRUE(registry.append_hop(src, kind.dest, kind.range));
      cost = get_target_traversal_cost(kind.range.value(), registry.target_type(kind.dest));
    }
    if (src == user) expected.push_back(std::bit_cast<std::uint64_t>(cost));
  }
  std::vector<std::uint64_t> got;
  registry.for_each_hop(user, [&](const NodeRegistry::Hop& hop) {
    got.push_back(std::bit_cast<std::uint64_t>(hop.cost));
  });
  EXPECT_EQ(got, expected);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(HopRange::of_decimal(true, 0, 0).value()),
            std::bit_cast<std::uint64_t>(-0.0));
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

// Names that all collide under a key an attacker knows: a registry whose first key is that
// one rebuilds once under a secret key and then probes as briefly as for ordinary names; one
// that keeps being handed the known key ends on SipHash, and never rebuilds more than that.
TEST(NodeRegistryHashFlooding, CollidingNamesCostOneRebuildNotLongProbes) {
  const NameHashKey known{0x5EED, 0xC0FFEE};
  const std::vector<std::string> colliding = testing::colliding_names(known, 4096, false);
  std::vector<std::string> ordinary;
  for (int i = 0; i < 4096; ++i)
    ordinary.push_back("User-" + std::to_string(i) + "-of-many");
  const auto known_first = [known] {
    return [known, calls = 0]() mutable { return calls++ == 0 ? known : draw_name_hash_key(); };
  };
  const struct {
    const char* what;
    const std::vector<std::string>* names;
    NodeRegistry::HashKeySource keys;
    std::size_t rebuilds;
    NameHasher::Kind kind;
  } cases[] = {
      {"ordinary names", &ordinary, draw_name_hash_key, 0, NameHasher::Kind::MultiplyFold},
      {"secret key", &colliding, draw_name_hash_key, 0, NameHasher::Kind::MultiplyFold},
      {"known key first", &colliding, known_first(), 1, NameHasher::Kind::MultiplyFold},
      {"known key always", &colliding, [known] { return known; }, 3, NameHasher::Kind::SipHash13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NodeRegistry registry({}, c.keys);
    bool inserted = false;
    for (std::size_t i = 0; i < c.names->size(); ++i) {
      ASSERT_EQ(registry.intern((*c.names)[i], inserted), i);
      ASSERT_TRUE(inserted);
    }
    for (std::size_t i = 0; i < c.names->size(); ++i) {
      ASSERT_EQ(registry.find((*c.names)[i]), i);
      ASSERT_EQ(
          registry.name_table().lookup((*c.names)[i], registry.names().hasher()((*c.names)[i])), i);
    }
    EXPECT_FALSE(registry.find(std::string(16, 'z')).has_value());
    EXPECT_EQ(registry.names().health().rebuilds, c.rebuilds);
    EXPECT_EQ(registry.names().generation(), c.rebuilds);
    EXPECT_EQ(registry.names().health().hash_kind, c.kind);
    // A table at most half full under a random hash: a probe of 128 slots has a chance of
    // about 1e-8 here; colliding names under their known key would reach 4095.
    EXPECT_LE(registry.names().health().longest_probe, 128u);
  }
}

TEST(NodeRegistry, DefaultLimitsLeaveTheSearchItsTwoMarkerIds) {
  EXPECT_EQ(RegistryLimits{}.nodes, std::size_t{0xFFFFFFFE});  // 2^32 - 2 nodes
  EXPECT_EQ(RegistryLimits{}.hops, std::size_t{0xFFFFFFFF});
  EXPECT_EQ(NodeRegistry::kNoNode, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace orvane
