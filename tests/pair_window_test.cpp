// The window's grouping: each start's pairs in input order, starts in the order they first
// appear, and starts built to collide under a known key filed under the keyed hash instead.

#include "batch/pair_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "support/colliding_names.h"

namespace orvane {
namespace {

void expect_grouped(PairWindow& window,
                    const std::vector<std::pair<std::string, std::string>>& pairs) {
  window.group();
  ASSERT_EQ(window.size(), pairs.size());
  std::vector<std::string> starts_in_order;
  for (const auto& [start, goal] : pairs) {
    if (std::find(starts_in_order.begin(), starts_in_order.end(), start) == starts_in_order.end())
      starts_in_order.push_back(start);
  }
  ASSERT_EQ(window.group_count(), starts_in_order.size());
  std::size_t seen = 0;
  for (std::size_t g = 0; g < window.group_count(); ++g) {
    EXPECT_EQ(window.group_start(g), starts_in_order[g]);
    const std::span<const std::uint32_t> places = window.group_pairs(g);
    EXPECT_TRUE(std::is_sorted(places.begin(), places.end()) &&
                std::adjacent_find(places.begin(), places.end()) == places.end());
    for (const std::uint32_t place : places) {
      EXPECT_EQ(window.pair(place).start, starts_in_order[g]);
      EXPECT_EQ(window.pair(place).goal, pairs[place].second);
      ++seen;
    }
  }
  EXPECT_EQ(seen, pairs.size());
}

TEST(PairWindow, GroupsEachStartsPairsInInputOrder) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < 5000; ++i)
    pairs.emplace_back("S" + std::to_string((i * 7) % 301), "G" + std::to_string(i));
  pairs.emplace_back("", "");  // empty names are names too
  pairs.emplace_back("S0", "");
  PairWindow window(10, NameHasher(draw_name_hash_key()));
  for (const auto& [start, goal] : pairs)
    window.add(start, goal);
  EXPECT_EQ(window.first(), 10u);
  expect_grouped(window, pairs);
  EXPECT_EQ(window.hash_kind(), NameHasher::Kind::MultiplyFold);
}

// Starts that share one fast hash under the window's key, as a file crafted by someone who knew
// it would hold: the window moves to the keyed hash and groups them all the same.
TEST(PairWindow, StartsMadeToCollideMoveItToTheKeyedHash) {
  const NameHashKey key{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  const std::vector<std::string> names = testing::colliding_names(key, 400, false);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t round = 0; round < 3; ++round) {
    for (const std::string& name : names)
      pairs.emplace_back(name, "G" + std::to_string(round));
  }
  PairWindow window(0, NameHasher(key));
  for (const auto& [start, goal] : pairs)
    window.add(start, goal);
  EXPECT_EQ(window.hash_kind(), NameHasher::Kind::SipHash13);
  expect_grouped(window, pairs);
}

}  // namespace
}  // namespace orvane
