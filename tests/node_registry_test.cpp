#include "node_registry.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "test_support.h"

namespace orvane {
namespace {

TEST(TargetType, LastCharacterDecidesTheClass) {
  const struct {
    std::string_view name;
    TargetType type;
  } cases[] = {
      {"Sat0", TargetType::Starmander},
      {"Sat3", TargetType::Starmander},
      {"Sat6", TargetType::Starmander},
      {"Sat9", TargetType::Starmander},
      {"Sat1", TargetType::Starmeleon},
      {"Sat4", TargetType::Starmeleon},
      {"User1", TargetType::Starmeleon},
      {"Sat7", TargetType::Starmeleon},
      {"Sat2", TargetType::Starzard},
      {"Sat12", TargetType::Starzard},
      {"Sat8", TargetType::Starzard},
      {"Gate-A", TargetType::UserOrGatewayStation},
      {"Sat", TargetType::UserOrGatewayStation},
      {"Sat+", TargetType::UserOrGatewayStation},
      {"Sat-", TargetType::UserOrGatewayStation},
      {"Sat ", TargetType::UserOrGatewayStation},
      {"", TargetType::UserOrGatewayStation},
      {"Caf\xC3\xA9", TargetType::UserOrGatewayStation},  // two-byte last character
      {"Sat\xD9\xA3", TargetType::UserOrGatewayStation},  // ARABIC-INDIC DIGIT THREE
  };
  for (const auto& c : cases) {
    EXPECT_EQ(determine_target_type(c.name), c.type) << c.name;
  }
}

TEST(TargetType, WeightsAreTheExactDecimalConstants) {
  EXPECT_EQ(determine_type_weight(TargetType::Starmander), 2.718);
  EXPECT_EQ(determine_type_weight(TargetType::Starmeleon), 3.141);
  EXPECT_EQ(determine_type_weight(TargetType::Starzard), 4.04);
  EXPECT_EQ(determine_type_weight(TargetType::UserOrGatewayStation), 1999.9);
  // One rounded binary64 product, not the decimal 6.06.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(get_target_traversal_cost(1.5, TargetType::Starzard)),
            std::bit_cast<std::uint64_t>(6.0600000000000005));
  EXPECT_TRUE(std::isnan(get_target_traversal_cost(std::nan(""), TargetType::Starmander)));
  EXPECT_EQ(get_target_traversal_cost(-2.0, TargetType::Starmander), -5.436);
}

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

TEST(NodeRegistry, CopyNodeKeepsHopsInRecordingOrder) {
  NodeRegistry registry;
  bool inserted = false;
  const NodeId a = registry.intern("A", inserted);
  const NodeId b = registry.intern("B", inserted);
  registry.append_hop(a, b, 3.0);
  registry.append_hop(b, a, 1.0);
  registry.append_hop(a, a, 2.0);
  registry.append_hop(a, b, 1.0);
  const Node expected("A", {{"B", 3.0}, {"A", 2.0}, {"B", 1.0}});
  EXPECT_EQ(registry.copy_node(a), expected);
  EXPECT_EQ(registry.copy_node(b), Node("B", {{"A", 1.0}}));
}

TEST(Node, EqualityAndHashFollowTheHopCostOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Node a("A", {{"B", nan}, {"C", 0.0}});
  const Node b("A", {{"B", -nan}, {"C", -0.0}});
  EXPECT_EQ(a, b);
  EXPECT_EQ(NodeHash{}(a), NodeHash{}(b));
  EXPECT_FALSE(a == Node("A", {{"B", nan}}));
  EXPECT_FALSE(a == Node("A", {{"B", 1.0}, {"C", 0.0}}));
  EXPECT_FALSE(a == Node("a", {{"B", nan}, {"C", 0.0}}));
}

// Loads `files` (pairs of reverse flag and file bytes) in order into a fresh registry.
struct Loaded {
  NodeRegistry registry;
  bool ok = true;
  ReaderError error;

  Node node(std::string_view name) const { return registry.copy_node(*registry.find(name)); }
};

void load(Loaded& loaded, bool reverse, std::string_view bytes) {
  LinkFileReader rdr = testing::reader_from(bytes);
  auto result = parse_reader_file(rdr, reverse, loaded.registry);
  if (!result) {
    loaded.ok = false;
    loaded.error = result.error();
  }
}

TEST(ParseReaderFile, RecordsAHopOnlyWhenTheDestinationAlreadyExists) {
  Loaded once;
  load(once, false, "Source,Dest,Range\nSat1,Sat2,100\n");
  ASSERT_TRUE(once.ok);
  EXPECT_EQ(once.node("Sat1"), Node("Sat1", {}));
  EXPECT_EQ(once.node("Sat2"), Node("Sat2", {}));

  Loaded twice;
  load(twice, false, "Source,Dest,Range\nSat1,Sat2,100\nSat1,Sat2,100\n");
  EXPECT_EQ(twice.node("Sat1"), Node("Sat1", {{"Sat2", 404.0}}));
  EXPECT_EQ(twice.registry.size(), 2u);

  Loaded self;
  load(self, false, "Source,Dest,Range\nA,A,10\n");
  EXPECT_EQ(self.node("A"), Node("A", {{"A", 10 * 1999.9}}));
}

TEST(ParseReaderFile, GatewayRowsAreReversed) {
  Loaded loaded;
  load(loaded, true, "Source,Dest,Range\nGW,Sat3,100\nGW,Sat6,100\n");
  EXPECT_EQ(loaded.node("Sat3"), Node("Sat3", {}));
  EXPECT_EQ(loaded.node("Sat6"), Node("Sat6", {{"GW", 100 * 1999.9}}));
  EXPECT_EQ(loaded.node("GW"), Node("GW", {}));
  // Sat3 came first as the row's source, so it has the lower id.
  EXPECT_LT(*loaded.registry.find("Sat3"), *loaded.registry.find("GW"));
}

TEST(ParseReaderFile, CostIsRangeTimesTheDestinationWeight) {
  Loaded loaded;
  load(loaded, false,
       "Source,Dest,Range\nX,Sat3,1\nUser1,Sat3,100\nSat3,User1,2\nSat3,User1,-1\n"
       "Sat3,User1,inf\nSat3,User1,NaN\nSat3,User1,0\n");
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.node("User1").node_neighbours,
            (std::vector<std::pair<std::string, double>>{{"Sat3", 271.8}}));
  const Node sat3 = loaded.node("Sat3");
  ASSERT_EQ(sat3.node_neighbours.size(), 5u);
  EXPECT_EQ(sat3.node_neighbours[0].second, 2 * 3.141);  // User1 ends in 1
  EXPECT_EQ(sat3.node_neighbours[1].second, -3.141);
  EXPECT_EQ(sat3.node_neighbours[2].second, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(sat3.node_neighbours[3].second));
  EXPECT_EQ(sat3.node_neighbours[4].second, 0.0);
}

TEST(ParseReaderFile, StopsAtTheFirstErrorKeepingEarlierRows) {
  Loaded loaded;
  load(loaded, false, "Source,Dest,Range\nA,B,1\nA,B,2\nB,A,3\nA,B\nA,B,4\n");
  ASSERT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.error.kind, ReaderErrorKind::FieldCountMismatch);
  EXPECT_EQ(loaded.node("A"), Node("A", {{"B", 2 * 1999.9}}));
  EXPECT_EQ(loaded.node("B"), Node("B", {{"A", 3 * 1999.9}}));
}

TEST(ParseReaderFile, ManyDestinationsShortAndLongKeepTheirIds) {
  // More destinations than any lookup cache holds, half with names too long to copy inline:
  // the first pass creates them, the second records one hop to each, in order.
  std::string rows = "Source,Dest,Range\n";
  const auto dest = [](int i) {
    return (i % 2 == 0 ? "Sat-" : "Satellite-with-a-long-name-") + std::to_string(i) + "x";
  };
  constexpr int kCount = 150000;
  for (int i = 0; i < kCount; ++i)
    rows += "Hub," + dest(i) + ",1\n";
  for (int i = 0; i < kCount; ++i)
    rows += "Hub," + dest(i) + ",2\n";
  Loaded loaded;
  load(loaded, false, rows);
  ASSERT_TRUE(loaded.ok);
  const Node hub = loaded.node("Hub");
  ASSERT_EQ(hub.node_neighbours.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(hub.node_neighbours[static_cast<std::size_t>(i)].first, dest(i));
  }
}

TEST(ParseReaderFile, LaterFilesSeeNodesOfEarlierOnes) {
  Loaded loaded;
  load(loaded, true, "Source,Dest,Range\nGW,Sat3,100\n");
  load(loaded, false, "Source,Dest,Range\nSat5,Sat3,50\n");
  load(loaded, false, "Source,Dest,Range\nUser,Sat5,10\n");
  EXPECT_EQ(loaded.node("Sat5"), Node("Sat5", {{"Sat3", 50 * 2.718}}));
  EXPECT_EQ(loaded.node("User"), Node("User", {{"Sat5", 10 * 4.04}}));
}

}  // namespace
}  // namespace orvane
