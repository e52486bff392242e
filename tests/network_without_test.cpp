// Network::without against a network recorded without the parts: the same hops in recording
// order, the same counts and signs, and the same answer from every search, on fixtures and on
// random networks dense with ties; what an image, a checksum and a diagnostic make of it; and
// the trap in editing the link files instead.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/image.h"
#include "orvane/network.h"
#include "orvane/search.h"
#include "search_agreement.h"
#include "support/random_links.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::describe_answer;
using testing::same;

constexpr NodeId kNoNode = 0xFFFFFFFFu;

// Link files in a folder of their own, removed with it. Each load writes files of its own name,
// so that a network saved as an image later reads its own link files again.
class LinkFolder {
 public:
  LinkFolder() {
    char pattern[] = "/tmp/orvane-without-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
  }
  ~LinkFolder() { fs::remove_all(dir_); }
  LinkFolder(const LinkFolder&) = delete;
  LinkFolder& operator=(const LinkFolder&) = delete;

  Network load(const std::string& name, const std::string& gateways, const std::string& sats,
               const std::string& users) {
    const std::string header = "Source,Dest,Range\n";
    std::ofstream(path(name + "-g.csv")) << header << gateways;
    std::ofstream(path(name + "-s.csv")) << header << sats;
    std::ofstream(path(name + "-u.csv")) << header << users;
    auto network =
        load_network({path(name + "-g.csv"), path(name + "-s.csv"), path(name + "-u.csv")});
    EXPECT_TRUE(network.has_value());
    return *network;
  }
  // A network opened from the image of `network`.
  Network image_of(const Network& network, const std::string& name) {
    const auto saved = save_image(network, path(name));
    EXPECT_TRUE(saved.has_value()) << describe(saved.error());
    auto opened = open_image(path(name));
    EXPECT_TRUE(opened.has_value()) << describe(opened.error());
    return *opened;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

std::vector<NodeId> ids(const Network& network, const std::vector<std::string>& names) {
  std::vector<NodeId> found;
  for (const std::string& name : names)
    found.push_back(network.find(name).value_or(kNoNode));
  return found;
}

std::vector<HopEnds> ends(const Network& network,
                          const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<HopEnds> found;
  for (const auto& [source, dest] : pairs)
    found.push_back({*network.find(source), *network.find(dest)});
  return found;
}

std::vector<Hop> hops_of(const Network& network, NodeId id) {
  std::vector<Hop> hops;
  network.for_each_hop(id, [&](const Hop& hop) { hops.push_back(hop); });
  return hops;
}

bool same_hops(const std::vector<Hop>& a, const std::vector<Hop>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Hop& x, const Hop& y) {
    return x.dest == y.dest && std::memcmp(&x.cost, &y.cost, sizeof(double)) == 0;
  });
}

// The route's names, or none for a failure.
std::vector<std::string> names_of(const Network& network,
                                  const Expected<Route, RouteFailure>& answer) {
  std::vector<std::string> names;
  if (answer) {
    for (const NodeId node : answer->nodes)
      names.emplace_back(network.name(node));
  }
  return names;
}

// A user U reaches the gateway GW through S1 (whose hop to GW is recorded twice), or through
// S2, or through S1 and S3; costs are Ranges times the weight of the class of the node a hop
// leads to, so U-S1-GW is the cheapest, then U-S2-GW, then U-S1-S3-GW. The Hub's rows only
// name the nodes.
constexpr const char* kSmallNetwork =
    "Hub,U,1\nHub,S1,1\nHub,S2,1\nHub,S3,1\nHub,GW,1\n"
    "U,S1,1\nU,S2,2\nS1,GW,1\nS1,GW,1\nS2,GW,2\nS1,S3,1\nS3,GW,5\n";

TEST(NetworkWithout, EachPartTakenOutAnswersAsTheNetworkWithoutIt) {
  LinkFolder folder;
  const Network whole = folder.load("small", "", kSmallNetwork, "");
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    Names nodes;
    std::vector<std::pair<std::string, std::string>> hops;
    const char* start;
    const char* goal;
    Names route;  // empty for NoRoute
  };
  const Case cases[] = {
      {"nothing", {}, {}, "U", "GW", {"U", "S1", "GW"}},
      {"a relay", {"S1"}, {}, "U", "GW", {"U", "S2", "GW"}},
      {"a pair recorded twice: both hops", {}, {{"S1", "GW"}}, "U", "GW", {"U", "S2", "GW"}},
      {"a pair and a node", {"S2"}, {{"S1", "GW"}}, "U", "GW", {"U", "S1", "S3", "GW"}},
      {"a pair no hop joins", {}, {{"U", "GW"}}, "U", "GW", {"U", "S1", "GW"}},
      {"a pair the other way", {}, {{"GW", "S1"}}, "U", "GW", {"U", "S1", "GW"}},
      {"the start", {"U"}, {}, "U", "GW", {}},
      {"the start, to itself", {"U"}, {}, "U", "U", {"U"}},
      {"the goal", {"GW"}, {}, "U", "GW", {}},
      {"the goal, from itself", {"GW"}, {}, "GW", "GW", {"GW"}},
      {"every way out", {"S2"}, {{"U", "S1"}}, "U", "GW", {}},
      {"a node twice", {"S1", "S1"}, {{"S2", "GW"}, {"S2", "GW"}}, "U", "GW", {}},
  };
  for (const Case& c : cases) {
    const Network network = whole.without(ids(whole, c.nodes), ends(whole, c.hops));
    Searcher fast(network);
    Searcher array_heap(network, SearchOptions{.array_heap_only = true});
    // Asked again and again, the fast searcher grows a region and then aims at the goal.
    for (int ask = 0; ask < 5; ++ask) {
      const auto answer = fast.route(c.start, c.goal);
      EXPECT_EQ(names_of(network, answer), c.route) << c.what << ", ask " << ask;
      if (c.route.empty()) {
        ASSERT_FALSE(answer.has_value()) << c.what;
        EXPECT_EQ(answer.error().kind(), RouteFailure::Kind::NoRoute) << c.what;
      }
    }
    EXPECT_TRUE(same(array_heap.route(c.start, c.goal), fast.route(c.start, c.goal))) << c.what;
    EXPECT_GT(fast.stats().fast, 0u) << c.what;
    // The nodes taken out keep their names, and the network counts each part once.
    for (const std::string& node : c.nodes)
      EXPECT_EQ(network.name(*network.find(node)), node) << c.what;
    const std::set<std::string> distinct_nodes(c.nodes.begin(), c.nodes.end());
    const std::set<std::pair<std::string, std::string>> distinct_hops(c.hops.begin(), c.hops.end());
    EXPECT_EQ(network.parts_taken_out(),
              (PartsTakenOut{distinct_nodes.size(), distinct_hops.size()}))
        << c.what;
  }
}

TEST(NetworkWithout, IdsPastTheLastNodeTakeNothingOut) {
  LinkFolder folder;
  const Network whole = folder.load("small", "", kSmallNetwork, "");
  const auto count = static_cast<NodeId>(whole.node_count());
  const NodeId nodes[] = {kNoNode, count, count + 7};
  const HopEnds hops[] = {{0, kNoNode}, {kNoNode, 0}, {count, count}};
  const Network network = whole.without(nodes, hops);
  EXPECT_EQ(network.parts_taken_out(), PartsTakenOut{});
  EXPECT_EQ(network.hop_count(), whole.hop_count());
  EXPECT_FALSE(whole.has_hop(kNoNode, 0));
  EXPECT_FALSE(whole.has_hop(0, count));
  // Among parts in range, they are passed over.
  const NodeId s1 = *whole.find("S1");
  const NodeId some[] = {kNoNode, s1};
  EXPECT_EQ(whole.without(some, hops).parts_taken_out(), (PartsTakenOut{1, 0}));
}

TEST(NetworkWithout, PartsTakenOutOfANetworkWithPartsTakenOutAddToThem) {
  LinkFolder folder;
  const Network whole = folder.load("small", "", kSmallNetwork, "");
  const Network first = whole.without(ids(whole, {"S1"}), {});
  const Network second = first.without({}, ends(whole, {{"S2", "GW"}}));
  const Network at_once = whole.without(ids(whole, {"S1"}), ends(whole, {{"S2", "GW"}}));
  EXPECT_EQ(second.parts_taken_out(), (PartsTakenOut{1, 1}));
  EXPECT_EQ(second.parts_taken_out(), at_once.parts_taken_out());
  for (NodeId id = 0; id < whole.node_count(); ++id)
    EXPECT_TRUE(same_hops(hops_of(second, id), hops_of(at_once, id))) << whole.name(id);
  EXPECT_FALSE(Searcher(second).route("U", "GW").has_value());
  // Each network stays as it was made.
  EXPECT_EQ(names_of(first, Searcher(first).route("U", "GW")),
            (std::vector<std::string>{"U", "S2", "GW"}));
  EXPECT_EQ(names_of(whole, Searcher(whole).route("U", "GW")),
            (std::vector<std::string>{"U", "S1", "GW"}));
  // Taking out again what is out already changes nothing.
  EXPECT_EQ(second.without(ids(whole, {"S1"}), {}).parts_taken_out(), (PartsTakenOut{1, 1}));
}

// A0 reaches C0 through B0, whose hop to C0 is the one that costs less than zero.
TEST(NetworkWithout, CountsAndSignsAreOfTheHopsThatRemain) {
  LinkFolder folder;
  const Network whole =
      folder.load("signs", "", "Hub,A0,1\nHub,B0,1\nHub,C0,1\nA0,B0,1\nB0,C0,-1\nA0,C0,3\n", "");
  const NodeId a = *whole.find("A0"), b = *whole.find("B0"), c = *whole.find("C0");
  const HopEnds negative_hop[] = {{b, c}};
  const NodeId node_c[] = {c};
  struct Case {
    const char* what;
    Network network;
    std::size_t hops;
    bool negative;
    std::vector<HopEnds> remaining;
  };
  const Case cases[] = {
      {"whole", whole, 3, true, {{a, b}, {b, c}, {a, c}}},
      {"without the hop below zero", whole.without({}, negative_hop), 2, false, {{a, b}, {a, c}}},
      {"without its destination", whole.without(node_c, {}), 1, false, {{a, b}}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.network.hop_count(), k.hops) << k.what;
    EXPECT_EQ(k.network.has_negative_costs(), k.negative) << k.what;
    EXPECT_EQ(k.network.negative_costs_if_known(), k.negative) << k.what;
    for (NodeId from = 0; from < whole.node_count(); ++from) {
      for (NodeId to = 0; to < whole.node_count(); ++to) {
        const bool wanted = std::find(k.remaining.begin(), k.remaining.end(), HopEnds{from, to}) !=
                            k.remaining.end();
        EXPECT_EQ(k.network.has_hop(from, to), wanted) << k.what << ": " << from << " to " << to;
      }
    }
  }
  // Fewer hops than a network without a hop below zero have none either, known at once.
  const Network positive = whole.without({}, negative_hop);
  ASSERT_FALSE(positive.has_negative_costs());
  EXPECT_EQ(positive.without(node_c, {}).negative_costs_if_known(), false);
  EXPECT_EQ(whole.without(node_c, {}).negative_costs_if_known(), std::nullopt);
}

TEST(NetworkWithout, DescribesItsPartsInAPhrase) {
  const std::pair<PartsTakenOut, const char*> cases[] = {
      {{0, 0}, "nothing"},
      {{1, 0}, "1 node"},
      {{3, 0}, "3 nodes"},
      {{0, 1}, "the hops of 1 source-destination pair"},
      {{1, 2}, "1 node and the hops of 2 source-destination pairs"},
  };
  for (const auto& [parts, text] : cases)
    EXPECT_EQ(describe(parts), text);
}

TEST(NetworkWithout, ANoRouteDiagnosticSaysPartsWereTakenOut) {
  LinkFolder folder;
  const Network whole = folder.load("small", "", kSmallNetwork, "");
  const RouteFailure no_route = RouteFailure::no_route();
  const std::string plain = describe(no_route, whole, "U", "GW");
  struct Case {
    Network network;
    const char* added;
  };
  // The whole network's lines unchanged, and one line more.
  const Case cases[] = {
      {whole.without(ids(whole, {"S1"}), {}),
       "\n  after loading, parts were taken out of the network: 1 node"},
      {whole.without(ids(whole, {"S1", "S2"}), ends(whole, {{"U", "S1"}, {"S3", "GW"}})),
       "\n  after loading, parts were taken out of the network: 2 nodes and the hops of 2 "
       "source-destination pairs"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(no_route, c.network, "U", "GW"), plain + c.added);
    EXPECT_EQ(describe(RouteFailure::unknown_goal(), c.network, "U", "X"),
              describe(RouteFailure::unknown_goal(), whole, "U", "X") + c.added);
  }
}

TEST(NetworkWithout, AnImageIsNeverSavedOrTakenForOne) {
  LinkFolder folder;
  const Network opened = folder.image_of(folder.load("small", "", kSmallNetwork, ""), "whole");
  const Network network = opened.without(ids(opened, {"S1"}), ends(opened, {{"S2", "GW"}}));
  const std::string path = folder.path("derived");
  const auto saved = save_image(network, path);
  ASSERT_FALSE(saved.has_value());
  ASSERT_NE(saved.error().not_whole(), nullptr);
  EXPECT_EQ(saved.error(), ImageError::not_whole(path, PartsTakenOut{1, 1}));
  EXPECT_EQ(describe(saved.error()),
            "image \"" + path +
                "\": not saved: the network has parts taken out (1 node and the hops of 1 "
                "source-destination pair), and an image holds a network as its link files "
                "recorded it");
  EXPECT_FALSE(fs::exists(path));
  // No checksum, so that it never passes for the image; damage would be the image file's.
  EXPECT_TRUE(opened.image_checksum().has_value());
  EXPECT_EQ(network.image_checksum(), std::nullopt);
  EXPECT_EQ(network.image_path(), opened.image_path());
  // Nothing taken out is the network itself, which saves.
  EXPECT_TRUE(save_image(opened.without({}, {}), path).has_value());
  // The image says no hop costs less than zero, so the first search is the fast one.
  Searcher searcher(network);
  EXPECT_EQ(network.negative_costs_if_known(), false);
  EXPECT_FALSE(searcher.route("U", "GW").has_value());
  EXPECT_EQ(searcher.stats().fast, 1u);
}

// Negative ranges that keep lowering costs run a search to its step limit, which grows with
// the hops there are: over a network with parts taken out, those that remain. Each level of
// the chain V0..V24 has a direct hop and a cheaper detour through Wi, deeper ones taken first,
// so every level doubles the work; X's hops, taken out, lie out of reach.
TEST(NetworkWithout, TheStepLimitCountsTheHopsThatRemain) {
  constexpr int kLevels = 24;
  const auto v = [](int i) { return "V" + std::to_string(i) + "x"; };
  const auto w = [](int i) { return "W" + std::to_string(i) + "x"; };
  std::string named = "Hub,G,1\nHub,X,1\n";
  std::string chain;
  for (int i = 0; i <= kLevels; ++i)
    named += "Hub," + v(i) + ",1\nHub," + w(i) + ",1\n";
  for (int i = 0; i < kLevels; ++i) {
    const long long c = (kLevels - i) * (1LL << kLevels);
    chain += v(i) + "," + v(i + 1) + ",0\n" + v(i) + "," + w(i) + "," + std::to_string(c) + "\n";
    chain += w(i) + "," + v(i + 1) + ",-" + std::to_string(c + (1LL << (kLevels - 1 - i))) + "\n";
  }
  std::string x_hops;
  for (int i = 0; i < 1000; ++i)
    x_hops += "X,X,1\n";
  LinkFolder folder;
  const Network whole = folder.load("whole", "", named + chain + x_hops, "");
  const Network network = whole.without(ids(whole, {"X"}), {});
  const Network reference = folder.load("reference", "", named + chain, "");
  ASSERT_EQ(network.hop_count(), reference.hop_count());
  const auto answer = Searcher(network).route("V0x", "G");
  const auto want = Searcher(reference).route("V0x", "G");
  ASSERT_FALSE(want.has_value());
  ASSERT_EQ(want.error().kind(), RouteFailure::Kind::TooLong);
  EXPECT_TRUE(same(answer, want)) << describe_answer(answer);
  EXPECT_EQ(describe(answer.error(), network, "V0x", "G"),
            describe(want.error(), reference, "V0x", "G"));
}

// The trap in editing the link files to study a failure, as these files show. Gateway rows
// are read the other way round (a hop from the satellite to the gateway), and a row records
// its hop only when its destination existed before it:
//
//   gateways.csv      satellites.csv     users.csv
//   Source,Dest,Range Source,Dest,Range  Source,Dest,Range
//   GW-A,SatA1,100    SatA1,SatB2,50     Ux,SatA1,10
//   GW-A,SatA1,100                       Ux,SatB2,10
//   GW-A,SatB2,200
//
// The first gateway row only creates GW-A; the second records SatA1 to GW-A, the third SatB2 to
// GW-A. Deleting SatA1's rows to see what its failure does makes SatB2's row the first to
// name GW-A, so it only creates it: SatB2 loses its healthy hop to GW-A, and Ux no route.
// without(SatA1) keeps that hop, and Ux reaches GW-A through SatB2.
TEST(NetworkWithout, KeepsTheHopThatEditingTheLinkFilesDrops) {
  LinkFolder folder;
  const Network whole = folder.load("whole", "GW-A,SatA1,100\nGW-A,SatA1,100\nGW-A,SatB2,200\n",
                                    "SatA1,SatB2,50\n", "Ux,SatA1,10\nUx,SatB2,10\n");
  const Network edited = folder.load("edited", "GW-A,SatB2,200\n", "", "Ux,SatB2,10\n");
  const Network network = whole.without(ids(whole, {"SatA1"}), {});

  EXPECT_EQ(names_of(whole, Searcher(whole).route("Ux", "GW-A")),
            (std::vector<std::string>{"Ux", "SatA1", "GW-A"}));
  EXPECT_EQ(names_of(network, Searcher(network).route("Ux", "GW-A")),
            (std::vector<std::string>{"Ux", "SatB2", "GW-A"}));
  const auto lost = Searcher(edited).route("Ux", "GW-A");
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().kind(), RouteFailure::Kind::NoRoute);
  EXPECT_EQ(edited.file_stats(LinkFileKind::Gateway), (FileStats{0, 1}));
  EXPECT_TRUE(network.has_hop(*network.find("SatB2"), *network.find("GW-A")));
  EXPECT_FALSE(edited.has_hop(*edited.find("SatB2"), *edited.find("GW-A")));
}

// Parts to take out of a random network: nodes, pairs its rows record (a repeated row's among
// them), now and then a pair no row records and ids past the last node, which take nothing
// out; and the network recorded without them.
struct RandomParts {
  std::set<int> nodes;
  std::set<std::pair<int, int>> pairs;
  std::vector<NodeId> node_ids[2];  // taken out in two steps
  std::vector<HopEnds> hop_ends[2];

  bool keeps(const testing::RandomLinks::Row& row) const {
    return !nodes.contains(row.from) && !nodes.contains(row.to) &&
           !pairs.contains({row.from, row.to});
  }
};

RandomParts random_parts(std::mt19937& random, const testing::RandomLinks& links,
                         const Network& network) {
  RandomParts parts;
  const auto id = [&](int i) { return *network.find(links.name(i)); };
  const auto count = static_cast<unsigned>(links.nodes);
  for (auto k = random() % 3; k > 0; --k) {
    const int node = static_cast<int>(random() % count);
    parts.nodes.insert(node);
    parts.node_ids[random() % 2].push_back(id(node));
  }
  for (auto k = random() % 4; k > 0 && !links.rows.empty(); --k) {
    const auto& row = links.rows[random() % links.rows.size()];
    parts.pairs.insert({row.from, row.to});
    parts.hop_ends[random() % 2].push_back({id(row.from), id(row.to)});
  }
  if (random() % 3 == 0) {
    const int from = static_cast<int>(random() % count), to = static_cast<int>(random() % count);
    parts.pairs.insert({from, to});
    parts.hop_ends[random() % 2].push_back({id(from), id(to)});
  }
  if (random() % 4 == 0) {
    parts.node_ids[0].push_back(kNoNode);
    parts.hop_ends[1].push_back({id(0), static_cast<NodeId>(network.node_count())});
  }
  return parts;
}

// The hops of every node are the reference's, which are the whole network's without the parts
// taken out, in recording order; so are the counts, the signs and has_hop.
void expect_hops_of(const Network& network, const Network& reference, const Network& whole,
                    const RandomParts& parts, const testing::RandomLinks& links,
                    const std::string& what) {
  std::set<NodeId> nodes;
  std::set<std::pair<NodeId, NodeId>> pairs;
  for (const int node : parts.nodes)
    nodes.insert(*whole.find(links.name(node)));
  for (const auto& [from, to] : parts.pairs)
    pairs.insert({*whole.find(links.name(from)), *whole.find(links.name(to))});
  EXPECT_EQ(network.parts_taken_out(), (PartsTakenOut{nodes.size(), pairs.size()})) << what;
  EXPECT_EQ(network.hop_count(), reference.hop_count()) << what;
  EXPECT_EQ(network.has_negative_costs(), reference.has_negative_costs()) << what;
  for (NodeId id = 0; id < whole.node_count(); ++id) {
    std::vector<Hop> kept;
    if (!nodes.contains(id)) {
      for (const Hop& hop : hops_of(whole, id)) {
        if (!nodes.contains(hop.dest) && !pairs.contains({id, hop.dest})) kept.push_back(hop);
      }
    }
    EXPECT_TRUE(same_hops(hops_of(reference, id), kept)) << what << ": node " << id;
    EXPECT_TRUE(same_hops(hops_of(network, id), kept)) << what << ": node " << id;
    for (NodeId to = 0; to < whole.node_count(); ++to) {
      EXPECT_EQ(network.has_hop(id, to), reference.has_hop(id, to))
          << what << ": " << id << ", " << to;
    }
  }
}

TEST(NetworkWithout, RandomPartsTakenOutAnswerAsANetworkRecordedWithoutThem) {
  LinkFolder folder;
  std::mt19937 random(4711);
  testing::Tally tally;
  for (int n = 0; n < 200; ++n) {
    const auto ranges = static_cast<testing::Ranges>(n % 4);
    const int nodes = 3 + static_cast<int>(random() % 18);
    const int rows = nodes * (1 + static_cast<int>(random() % 4));
    const testing::RandomLinks links =
        testing::random_links(random, nodes, rows, ranges, n % 2 == 0);
    const std::string what = "network " + std::to_string(n);
    // Every fourth from its image, which knows its signs from the first search on.
    Network whole = folder.load("whole", "", links.text(), "");
    if (n % 4 == 1) whole = folder.image_of(whole, "whole.orvane");
    const RandomParts parts = random_parts(random, links, whole);
    const Network network = whole.without(parts.node_ids[0], parts.hop_ends[0])
                                .without(parts.node_ids[1], parts.hop_ends[1]);
    const Network reference = folder.load(
        "reference", "", links.text([&](const auto& row) { return parts.keeps(row); }), "");
    expect_hops_of(network, reference, whole, parts, links, what);
    testing::expect_answers_of(network, reference, tally, what);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "the first network that differs:\n"
                    << links.text() << "without nodes " << ::testing::PrintToString(parts.nodes)
                    << " and pairs " << ::testing::PrintToString(parts.pairs);
      return;
    }
  }
  // Each way of answering was taken over networks with parts taken out, so each was compared.
  EXPECT_GT(tally.fast.fast, 1000u);
  EXPECT_GT(tally.fast.bounded, 100u);
  EXPECT_GT(tally.fast.bucketed, 1000u);
  EXPECT_GT(tally.fast.aimed, 1000u);
  EXPECT_GT(tally.nearest_fast, 500u);
  EXPECT_GT(tally.fast.redone, 10u);
  EXPECT_GT(tally.fast.array_heap, 1000u);
}

}  // namespace
}  // namespace orvane
