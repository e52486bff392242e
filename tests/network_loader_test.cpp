#include "loading/network_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "support/colliding_names.h"
#include "support/memory_files.h"
#include "support/registry_hops.h"

namespace orvane {
namespace {

using testing::hops_of;
using testing::NamedHops;

// A registry that link files are loaded into, one after another.
struct Loaded {
  explicit Loaded(RegistryLimits limits = {}, NodeRegistry::HashKeySource keys = draw_name_hash_key)
      : registry(limits, std::move(keys)) {}

  // Loads one file; returns its error, if any. On success `stats` holds the file's counts.
  std::optional<FileLoadError> load(bool reverse, std::string_view bytes) {
    LinkFileReader rdr = testing::reader_from(bytes);
    auto result = parse_reader_file(rdr, reverse, registry);
    if (!result) return result.error();
    stats = *result;
    return std::nullopt;
  }

  NamedHops hops(std::string_view name) const { return hops_of(registry, name); }

  NodeRegistry registry;
  LoadStats stats;
};

TEST(ParseReaderFile, RecordsAHopOnlyWhenTheDestinationAlreadyExists) {
  Loaded once;
  ASSERT_FALSE(once.load(false, "Source,Dest,Range\nSat1,Sat2,100\n"));
  EXPECT_EQ(once.hops("Sat1"), NamedHops{});
  EXPECT_EQ(once.hops("Sat2"), NamedHops{});

  Loaded twice;
  ASSERT_FALSE(twice.load(false, "Source,Dest,Range\nSat1,Sat2,100\nSat1,Sat2,100\n"));
  EXPECT_EQ(twice.hops("Sat1"), (NamedHops{{"Sat2", 404.0}}));
  EXPECT_EQ(twice.registry.size(), 2u);

  Loaded self;
  ASSERT_FALSE(self.load(false, "Source,Dest,Range\nA,A,10\n"));
  EXPECT_EQ(self.hops("A"), (NamedHops{{"A", 10 * 1999.9}}));
}

TEST(ParseReaderFile, CountsRowsThatRecordAHopAndRowsThatOnlyCreateNodes) {
  const struct {
    const char* what;
    bool reverse;
    const char* rows;
    LoadStats stats;
  } cases[] = {
      {"no rows", false, "", {0, 0}},
      {"one link", false, "Sat1,Sat2,100\n", {0, 1}},
      {"one link twice", false, "Sat1,Sat2,100\nSat1,Sat2,100\n", {1, 1}},
      {"to its own source", false, "A,A,10\n", {1, 0}},
      // Every link written once, each to a node not named before: nothing is recorded.
      {"a chain", false, "S1,S2,1\nS2,S3,1\nS3,S4,1\n", {0, 3}},
      {"back along the chain", false, "S1,S2,1\nS2,S3,1\nS3,S2,1\nS2,S1,1\n", {2, 2}},
      {"to a node first named as a source", false, "A,B,1\nC,A,1\n", {1, 1}},
      // A Range without a short form keeps its cost whole, in more room: still one hop.
      {"a Range kept whole", false, "A,B,1\nA,B,0.123456789\nA,B,1e300\n", {2, 1}},
      // Reversed, the Source column is the destination.
      {"gateway rows", true, "GW,Sat3,100\nGW,Sat6,100\n", {1, 1}},
      {"gateway rows the other way", true, "Sat3,GW,100\nSat6,GW,100\n", {0, 2}},
  };
  for (const auto& c : cases) {
    Loaded loaded;
    ASSERT_FALSE(loaded.load(c.reverse, "Source,Dest,Range\n" + std::string(c.rows))) << c.what;
    EXPECT_EQ(loaded.stats, c.stats) << c.what;
  }
}

TEST(ParseReaderFile, GatewayRowsAreReversed) {
  Loaded loaded;
  ASSERT_FALSE(loaded.load(true, "Source,Dest,Range\nGW,Sat3,100\nGW,Sat6,100\n"));
  EXPECT_EQ(loaded.hops("Sat3"), NamedHops{});
  EXPECT_EQ(loaded.hops("Sat6"), (NamedHops{{"GW", 100 * 1999.9}}));
  EXPECT_EQ(loaded.hops("GW"), NamedHops{});
  // Sat3 came first as the row's source, so it has the lower id.
  EXPECT_LT(*loaded.registry.find("Sat3"), *loaded.registry.find("GW"));
}

TEST(ParseReaderFile, CostIsRangeTimesTheDestinationWeight) {
  Loaded loaded;
  ASSERT_FALSE(loaded.load(false,
                           "Source,Dest,Range\nX,Sat3,1\nUser1,Sat3,100\nSat3,User1,2\n"
                           "Sat3,User1,-1\nSat3,User1,inf\nSat3,User1,NaN\nSat3,User1,0\n"));
  EXPECT_EQ(loaded.hops("User1"), (NamedHops{{"Sat3", 271.8}}));
  const NamedHops sat3 = loaded.hops("Sat3");
  ASSERT_EQ(sat3.size(), 5u);
  EXPECT_EQ(sat3[0].second, 2 * 3.141);  // User1 ends in 1
  EXPECT_EQ(sat3[1].second, -3.141);
  EXPECT_EQ(sat3[2].second, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(sat3[3].second));
  EXPECT_EQ(sat3[4].second, 0.0);
}

TEST(ParseReaderFile, StopsAtTheFirstErrorKeepingEarlierRows) {
  Loaded loaded;
  const std::optional<FileLoadError> error =
      loaded.load(false, "Source,Dest,Range\nA,B,1\nA,B,2\nB,A,3\nA,B\nA,B,4\n");
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, FileLoadError::reader(ReaderError::field_count_mismatch({36, 5, 4}, 3, 2)));
  EXPECT_EQ(loaded.hops("A"), (NamedHops{{"B", 2 * 1999.9}}));
  EXPECT_EQ(loaded.hops("B"), (NamedHops{{"A", 3 * 1999.9}}));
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
  ASSERT_FALSE(loaded.load(false, rows));
  EXPECT_EQ(loaded.stats, (LoadStats{kCount, kCount}));
  const NamedHops hub = loaded.hops("Hub");
  ASSERT_EQ(hub.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(hub[static_cast<std::size_t>(i)].first, dest(i));
  }
}

// Names that collide under the registry's first key make it rebuild under a new one in the
// middle of a row, after the row's destination was hashed: each row's hop must still reach
// the node made by the row before, never a second node of the same name.
TEST(ParseReaderFile, RebuildUnderANewKeyMidRowKeepsEveryHop) {
  const NameHashKey known{0x5EED, 0xC0FFEE};
  const std::vector<std::string> names = testing::colliding_names(known, 2000, true);
  std::string rows = "Source,Dest,Range\n";
  for (std::size_t i = 1; i < names.size(); ++i)
    rows += testing::quoted_field(names[i]) + "," + testing::quoted_field(names[i - 1]) + ",1\n";
  Loaded loaded(
      {}, [known, calls = 0]() mutable { return calls++ == 0 ? known : draw_name_hash_key(); });
  ASSERT_FALSE(loaded.load(false, rows));
  EXPECT_EQ(loaded.registry.names().health().rebuilds, 1u);
  // Only the first row's destination is new.
  EXPECT_EQ(loaded.stats, (LoadStats{names.size() - 2, 1}));
  EXPECT_EQ(loaded.registry.size(), names.size());
  for (std::size_t i = 2; i < names.size(); ++i)
    ASSERT_EQ(loaded.hops(names[i]),
              (NamedHops{{names[i - 1],
                          get_target_traversal_cost(1, determine_target_type(names[i - 1]))}}))
        << i;
}

TEST(ParseReaderFile, LaterFilesSeeNodesOfEarlierOnes) {
  Loaded loaded;
  ASSERT_FALSE(loaded.load(true, "Source,Dest,Range\nGW,Sat3,100\n"));
  EXPECT_EQ(loaded.stats, (LoadStats{0, 1}));
  ASSERT_FALSE(loaded.load(false, "Source,Dest,Range\nSat5,Sat3,50\n"));
  EXPECT_EQ(loaded.stats, (LoadStats{1, 0}));  // each file counts its own rows
  ASSERT_FALSE(loaded.load(false, "Source,Dest,Range\nUser,Sat5,10\n"));
  EXPECT_EQ(loaded.hops("Sat5"), (NamedHops{{"Sat3", 50 * 2.718}}));
  EXPECT_EQ(loaded.hops("User"), (NamedHops{{"Sat5", 10 * 4.04}}));
}

TEST(ParseReaderFile, AFullRegistryStopsTheLoadAtItsRow) {
  const struct {
    const char* what;
    RegistryLimits limits;
    const char* rows;
    FileLoadError error;
  } cases[] = {
      {"new source",
       {2, 10},
       "A,B,1\nC,A,1\n",
       FileLoadError::registry_full(FileLoadError::Limit::Nodes, 2, {24, 3, 2})},
      {"new destination",
       {2, 10},
       "A,B,1\nA,C,1\n",
       FileLoadError::registry_full(FileLoadError::Limit::Nodes, 2, {24, 3, 2})},
      {"one hop too many",
       {3, 1},
       "A,B,1\nA,B,1\nB,A,1\n",
       FileLoadError::registry_full(FileLoadError::Limit::Hops, 1, {30, 4, 3})},
  };
  for (const auto& c : cases) {
    Loaded loaded(c.limits);
    const std::optional<FileLoadError> error =
        loaded.load(false, "Source,Dest,Range\n" + std::string(c.rows));
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(*error, c.error) << c.what;
  }
}

TEST(LoadErrorDescribe, NamesTheLimitAndTheRow) {
  EXPECT_EQ(
      describe(FileLoadError::registry_full(FileLoadError::Limit::Nodes, 4294967294, {40, 3, 2}),
               "users.csv"),
      "out of node ids in \"users.csv\" at line 3, byte 40, record 2: a network holds at "
      "most 4294967294 nodes");
  EXPECT_EQ(
      describe(FileLoadError::registry_full(FileLoadError::Limit::Hops, 4294967295, {40, 3, 2}),
               "users.csv"),
      "out of hop slots in \"users.csv\" at line 3, byte 40, record 2: a network holds at "
      "most 4294967295 hops");
  const ReaderError reader_error = ReaderError::field_count_mismatch({40, 3, 2}, 3, 2);
  EXPECT_EQ(describe(FileLoadError::reader(reader_error), "users.csv"),
            describe(reader_error, "users.csv"));
}

}  // namespace
}  // namespace orvane
