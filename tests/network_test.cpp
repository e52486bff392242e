/*
 * Writes small link files to disk, loads them through load_network, and checks the network or the
 * error that comes back. The fixture's files() puts a header before each set of rows and returns
 * the three paths, which a test hands to load_network, in one case after swapping a path for a
 * missing file. Each test works in its own folder, made in SetUp and deleted in TearDown.
 */
#include "orvane/network.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/content_hash.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Three link files in a folder of their own, removed with it.
class LoadNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/orvane-network-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  LinkFiles files(const std::string& gateways, const std::string& sats, const std::string& users) {
    const std::string header = "Source,Dest,Range\n";
    // Each stream is a temporary that closes at the end of its statement, so the bytes are written
    // before load_network opens the path. Another call in the same test overwrites these files.
    std::ofstream(dir_ / "g.csv") << header << gateways;
    std::ofstream(dir_ / "s.csv") << header << sats;
    std::ofstream(dir_ / "u.csv") << header << users;
    return {(dir_ / "g.csv").string(), (dir_ / "s.csv").string(), (dir_ / "u.csv").string()};
  }

  fs::path dir_;
};

TEST_F(LoadNetwork, NodesHopsAndWhatEachFileRecorded) {
  std::vector<LoadProgressReport> reports;
  std::string user_path;  // the report's views live for the call only
  LoadOptions options;
  options.progress = [&](const LoadProgressReport& report) {
    // The copies outlive the call but their path views do not, so later checks on them read only
    // sizes and byte counts.
    reports.push_back(report);
    user_path = report.files[2].path;
  };
  // Gateway rows are read in reverse, and a row records a hop only if its destination already
  // exists: the first creates Sat3 and GW with no hop, the second records Sat4 to GW. The other
  // four rows lead to nodes already named, giving 1 + 3 + 1 = 5 hops.
  auto network =
      load_network(files("GW,Sat3,100\nGW,Sat4,400\n",
                         "Sat3,Sat4,100\nSat5,Sat3,50\nSat5,Sat4,-300\n", "User,Sat5,10\n"),
                   options);
  ASSERT_TRUE(network.has_value()) << describe(network.error());
  EXPECT_EQ(network->node_count(), 5u);
  EXPECT_EQ(network->hop_count(), 5u);
  const NodeId sat5 = *network->find("Sat5");
  EXPECT_EQ(network->name(sat5), "Sat5");
  EXPECT_EQ(network->target_type(sat5), TargetType::Starzard);
  EXPECT_FALSE(network->find("sat5").has_value());
  std::vector<std::pair<std::string, double>> hops;
  network->for_each_hop(sat5, [&](const Hop& hop) {
    hops.emplace_back(std::string(network->name(hop.dest)), hop.cost);
  });
  // Row order, each cost being the Range times the destination's weight: 2.718 for Sat3, 3.141 for
  // Sat4.
  EXPECT_EQ(hops, (std::vector<std::pair<std::string, double>>{{"Sat3", 50 * 2.718},
                                                               {"Sat4", -300 * 3.141}}));
  EXPECT_EQ(network->file_stats(LinkFileKind::Gateway), (FileStats{1, 1}));
  EXPECT_EQ(network->file_stats(LinkFileKind::Satellite), (FileStats{3, 0}));
  EXPECT_EQ(network->file_stats(LinkFileKind::User), (FileStats{1, 0}));
  EXPECT_TRUE(network->has_negative_costs());
  // Once when all three are open, then as files are read; each names its file and size.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(user_path, (dir_ / "u.csv").string());
  EXPECT_GT(reports.front().files[1].size, 0u);
  EXPECT_EQ(reports.back().files[2].read, reports.back().files[2].size);
  // Copies share one network.
  const Network copy = *network;
  EXPECT_EQ(copy.name(sat5), "Sat5");
}

// Each file's bytes are hashed as they are read, BOM and blank lines too, unless the load is told
// not to (for a program that never saves an image).
TEST_F(LoadNetwork, EachFileHoldsTheHashOfItsBytesUnlessToldNot) {
  // A blank line, a CRLF ending and a last row without a newline: bytes that add nothing to the
  // rows still count in size and hash.
  const LinkFiles link_files = files("\nGW,Sat3,100\n", "Sat3,Sat4,1\r\n", "User,Sat3,10");
  std::string bytes[3];
  for (std::size_t i = 0; i < 3; ++i) {
    // The letters follow the order of LinkFileKind's values, which the cast below relies on;
    // binary mode keeps the bytes untranslated.
    std::ifstream in(dir_ / (std::string("gsu")[i] + std::string(".csv")), std::ios::binary);
    bytes[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const bool hash_files : {true, false}) {
    SCOPED_TRACE(hash_files ? "hashed" : "not hashed");
    LoadOptions options;
    options.hash_files = hash_files;
    auto network = load_network(link_files, options);
    ASSERT_TRUE(network.has_value()) << describe(network.error());
    for (std::size_t i = 0; i < 3; ++i) {
      const FileContent want =
          hash_files
              ? FileContent{bytes[i].size(), content_hash(bytes[i].data(), bytes[i].size()), true}
              : FileContent{};
      EXPECT_EQ(network->file_content(static_cast<LinkFileKind>(i)), want) << bytes[i];
    }
  }
}

TEST_F(LoadNetwork, ErrorsNameTheFileAndWhatWentWrong) {
  LinkFiles missing = files("", "", "");
  missing.satellite_file = (dir_ / "none.csv").string();
  auto not_opened = load_network(missing);
  ASSERT_FALSE(not_opened.has_value());
  EXPECT_EQ(not_opened.error().file(), LinkFileKind::Satellite);
  EXPECT_EQ(std::get<LoadError::OpenFailure>(not_opened.error().cause()).os_error.code, ENOENT);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves out
  // the temporary path.
  EXPECT_EQ(describe(not_opened.error()).rfind("cannot open the satellite file \"", 0), 0u);

  auto bad_row = load_network(files("GW,S1,1\n", "A,B\n", ""));
  ASSERT_FALSE(bad_row.has_value());
  EXPECT_EQ(bad_row.error().file(), LinkFileKind::Satellite);
  EXPECT_TRUE(std::holds_alternative<LoadError::RowsFailure>(bad_row.error().cause()));
  EXPECT_EQ(describe(bad_row.error()).rfind("Error Parsing Sat Data.: field-count mismatch in ", 0),
            0u)
      << describe(bad_row.error());

  // The row is repeated so that one positive hop is recorded; a single row would only create A and
  // B.
  auto positive = load_network(files("", "A,B,1\nA,B,1\n", ""));
  ASSERT_TRUE(positive.has_value());
  EXPECT_FALSE(positive->has_negative_costs());
}

}  // namespace
}  // namespace orvane
