// The batch engine: answers in input order equal to lone routes for every number of threads and
// every window, bounded reading ahead, and the ways a batch ends early (a stop flag, a sink that
// refuses).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "orvane/batch.h"
#include "orvane/network.h"
#include "orvane/search.h"

namespace orvane {
namespace {

Network example_network() {
  const std::string dir = std::string(ORVANE_SOURCE_DIR) + "/examples/";
  Expected<Network, LoadError> network =
      load_network({dir + "gateways.csv", dir + "satellites.csv", dir + "users.csv"});
  EXPECT_TRUE(network.has_value());
  return std::move(*network);
}

bool same(const RouteAnswer& a, const RouteAnswer& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  return a->nodes == b->nodes && std::memcmp(&a->cost, &b->cost, sizeof(double)) == 0;
}

// Pairs that mix starts (repeated far apart and next to each other), gateways, satellites,
// unknown names of both ends and a start that is its own goal.
std::vector<std::pair<std::string, std::string>> mixed_pairs(const Network& network) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::vector<std::string> goals = {"GW-Tokyo-A", "GW-Lima-A", "S550-53-P03-04", "Nobody"};
  for (std::size_t i = 0; i < 300; ++i) {
    const std::string start =
        i % 37 == 0 ? "Nowhere" : std::string(network.name(static_cast<NodeId>((i * 7919) % 64)));
    pairs.emplace_back(start, i % 11 == 0 ? start : goals[i % goals.size()]);
    if (i % 5 == 0) pairs.emplace_back(start, goals[(i + 1) % goals.size()]);
  }
  return pairs;
}

// What prepare() makes of a pair: now and then longer than a block of held texts, now and then
// nothing.
std::string held_text(std::uint64_t index, const RoutePair& pair) {
  if (index % 17 == 5) return "";
  return std::to_string(index) + ":" + std::string(pair.start) + ">" + std::string(pair.goal) +
         std::string(index % 50 == 0 ? 70000 : 0, '+');
}

// Keeps what it was handed, and checks it came in order with prepare() before it.
class Recorder final : public BatchSink {
 public:
  void prepare(std::uint64_t index, const RoutePair& pair, const RouteAnswer&,
               std::string& held) override {
    held = held_text(index, pair);
  }
  bool deliver(std::uint64_t index, const RoutePair& pair, RouteAnswer& answer,
               std::string_view held) override {
    EXPECT_EQ(index, answers.size());
    EXPECT_EQ(held, held_text(index, pair));
    answers.push_back(std::move(answer));
    if (on_deliver) return on_deliver(index);
    return true;
  }
  std::vector<RouteAnswer> answers;
  std::function<bool(std::uint64_t)> on_deliver;
};

TEST(PairBatch, AnswersEveryPairAsALoneRouteInInputOrderForAnyThreadsAndWindow) {
  const Network network = example_network();
  const auto pairs = mixed_pairs(network);
  Searcher lone(network);
  std::vector<RouteAnswer> expected;
  for (const auto& [start, goal] : pairs)
    expected.push_back(lone.route(start, goal));
  for (const unsigned jobs : {1u, 2u, 5u}) {
    for (const std::size_t window : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      SCOPED_TRACE(testing::Message() << "jobs " << jobs << ", window " << window);
      Recorder sink;
      BatchOptions options;
      options.jobs = jobs;
      options.window = window;
      std::uint64_t progress = 0;
      options.progress = [&](std::uint64_t delivered) {
        EXPECT_GE(delivered, progress);
        progress = delivered;
      };
      PairBatch batch(network, sink, options);
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        batch.add(pairs[i].first, pairs[i].second);
        if (i % 13 == 0) batch.flush();  // as a reader of a pipe does
      }
      const Expected<std::uint64_t, BatchEnd> end = batch.finish();
      ASSERT_TRUE(end.has_value());
      EXPECT_EQ(*end, pairs.size());
      EXPECT_EQ(progress, pairs.size());
      ASSERT_EQ(sink.answers.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(same(sink.answers[i], expected[i])) << "pair " << i;
    }
  }
}

// One start with more goals than a run holds goes out in pieces, still in order and exact; the
// nearest mode hands each start route_nearest's answer and the goal it chose.
TEST(PairBatch, AStartWithManyGoalsAndTheNearestMode) {
  const Network network = example_network();
  std::vector<std::string> goals;
  for (NodeId id = 0; id < network.node_count(); ++id)
    goals.emplace_back(network.name(id));
  Searcher lone(network);
  Recorder sink;
  BatchOptions options;
  options.jobs = 3;
  PairBatch batch(network, sink, options);
  std::vector<std::string> asked;
  for (std::size_t i = 0; i < 3 * BatchSink::kMostRun; ++i) {
    asked.push_back(goals[(i * 31) % goals.size()]);
    batch.add("U0000099x", asked.back());
  }
  ASSERT_TRUE(batch.finish().has_value());
  ASSERT_EQ(sink.answers.size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); i += 97)
    EXPECT_TRUE(same(sink.answers[i], lone.route("U0000099x", asked[i]))) << i;

  const std::vector<std::string_view> set = {"GW-Lima-A", "Nowhere", "GW-Tokyo-A", "GW-Lima-A"};
  std::vector<std::string_view> starts;
  for (NodeId id = 0; id < network.node_count(); id += 3)
    starts.push_back(network.name(id));
  starts.push_back("Nobody");
  const auto wanted = route_nearest(network, starts, set, 1);
  struct Chosen final : BatchSink {
    std::vector<std::pair<std::string, RouteAnswer>> got;
    bool deliver(std::uint64_t, const RoutePair& pair, RouteAnswer& answer,
                 std::string_view) override {
      got.emplace_back(std::string(pair.goal), std::move(answer));
      return true;
    }
  } chosen;
  BatchOptions nearest;
  nearest.jobs = 2;
  nearest.window = 5;
  nearest.nearest = true;
  nearest.nearest_of = set;
  PairBatch near(network, chosen, nearest);
  for (const std::string_view start : starts)
    near.add(start, "ignored");
  while (!near.wait_for(std::chrono::milliseconds(1))) {
  }
  ASSERT_TRUE(near.finish().has_value());
  ASSERT_EQ(chosen.got.size(), starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto& [goal, answer] = chosen.got[i];
    if (wanted[i]) {
      EXPECT_EQ(goal, set[wanted[i]->goal]);
      EXPECT_TRUE(same(answer, RouteAnswer(wanted[i]->route))) << starts[i];
    } else {
      EXPECT_EQ(goal, "");
      EXPECT_TRUE(same(answer, RouteAnswer(unexpected(wanted[i].error())))) << starts[i];
    }
  }
}

// A slow sink holds the adding back: never more than two windows handed out and undelivered,
// beside the window being gathered.
TEST(PairBatch, ReadsAheadOfASlowSinkByTwoWindowsAtMost) {
  const Network network = example_network();
  const auto pairs = mixed_pairs(network);
  constexpr std::size_t kWindow = 5;
  std::atomic<std::uint64_t> added{0};
  Recorder sink;
  sink.on_deliver = [&](std::uint64_t index) {
    EXPECT_LE(added.load() - index, 3 * kWindow);
    return true;
  };
  BatchOptions options;
  options.jobs = 3;
  options.window = kWindow;
  PairBatch batch(network, sink, options);
  for (const auto& [start, goal] : pairs) {
    batch.add(start, goal);
    added.fetch_add(1);
  }
  EXPECT_TRUE(batch.finish().has_value());
  EXPECT_EQ(sink.answers.size(), pairs.size());
}

TEST(PairBatch, EndsEarlyWhereTheStopFlagIsSetOrTheSinkRefuses) {
  const Network network = example_network();
  const auto pairs = mixed_pairs(network);
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "the sink refuses" : "the stop flag");
    std::atomic<bool> stop{false};
    Recorder sink;
    sink.on_deliver = [&](std::uint64_t index) {
      if (index != 40) return true;
      stop = true;
      return !refuse;
    };
    BatchOptions options;
    options.jobs = 2;
    options.window = 16;
    options.stop = &stop;
    PairBatch batch(network, sink, options);
    for (const auto& [start, goal] : pairs)
      batch.add(start, goal);
    const Expected<std::uint64_t, BatchEnd> end = batch.finish();
    ASSERT_FALSE(end.has_value());
    if (refuse) {
      EXPECT_TRUE(std::holds_alternative<BatchEnd::SinkFailed>(end.error().detail()));
      EXPECT_EQ(end.error().delivered(), 41u);
    } else {
      EXPECT_TRUE(std::holds_alternative<BatchEnd::Stopped>(end.error().detail()));
      EXPECT_GE(end.error().delivered(), 41u);
      EXPECT_LT(end.error().delivered(), pairs.size());
    }
    EXPECT_EQ(sink.answers.size(), end.error().delivered());
  }
}

// Regression: pairs added once the stop was seen were let go uncounted, so a batch whose
// answers in flight were all delivered ended as if it had answered every pair (seen on a slow
// machine in the test above).
TEST(PairBatch, PairsAddedAfterTheStopMakeItAnEarlyEnd) {
  const Network network = example_network();
  std::atomic<bool> stop{false};
  Recorder sink;
  BatchOptions options;
  options.jobs = 2;
  options.window = 1;
  options.stop = &stop;
  PairBatch batch(network, sink, options);
  batch.add("U0000099x", "GW-Tokyo-A");
  while (!batch.wait_for(std::chrono::milliseconds(1))) {
  }
  stop = true;
  static_cast<void>(batch.wait_for(std::chrono::milliseconds(1)));
  EXPECT_TRUE(batch.ended());
  batch.add("U0000099x", "GW-Lima-A");
  batch.add("Nobody", "GW-Lima-A");
  const Expected<std::uint64_t, BatchEnd> end = batch.finish();
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(std::holds_alternative<BatchEnd::Stopped>(end.error().detail()));
  EXPECT_EQ(end.error().delivered(), 1u);
  EXPECT_EQ(sink.answers.size(), 1u);
}

TEST(PairBatch, AnEmptyBatchOrOneLeftUnfinishedEndsCleanly) {
  const Network network = example_network();
  Recorder sink;
  {
    PairBatch batch(network, sink, {});
    const Expected<std::uint64_t, BatchEnd> end = batch.finish();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, 0u);
  }
  {
    BatchOptions options;
    options.jobs = 4;
    options.window = 3;
    PairBatch batch(network, sink, options);
    for (const auto& [start, goal] : mixed_pairs(network))
      batch.add(start, goal);
  }  // destroyed without finish(): stops and joins; the recorder checks the order it saw
}

}  // namespace
}  // namespace orvane
