// The bucket queue: nodes leave bucket by bucket round its ring, stale entries are skipped,
// and a cost it cannot place is refused rather than put in the wrong bucket.

#include "search/bucket_queue.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace orvane {
namespace {

// Pops every node `stale` leaves, noting the bound least() gave before each.
std::vector<NodeId> drain(BucketQueue& queue, const std::vector<double>& costs,
                          std::vector<bool>& taken) {
  std::vector<NodeId> order;
  while (!queue.empty()) {
    const double least = queue.least();
    const NodeId node = queue.pop([&](NodeId n) { return taken[n]; });
    if (node == BucketQueue::kEmpty) break;
    EXPECT_LE(least, costs[node]) << "node " << node;
    taken[node] = true;
    order.push_back(node);
  }
  return order;
}

TEST(BucketQueue, NodesLeaveBucketByBucketRoundTheRing) {
  BucketQueue queue;
  // Width 1, eight buckets: costs up to 6 ahead of the least fit in the ring.
  queue.reset(1.0, 8);
  const std::vector<double> costs = {0.0, 5.5, 2.25, 2.75, 6.9, 9.5, 12.0, 13.1};
  std::vector<bool> taken(costs.size(), false);
  for (NodeId node : {0u, 1u, 2u, 3u, 4u})
    ASSERT_TRUE(queue.push(node, costs[node]));
  // Past the ring from bucket 0, and below it once bucket 2 is least.
  EXPECT_FALSE(queue.push(5, costs[5]));
  EXPECT_EQ(queue.pop([&](NodeId n) { return taken[n]; }), 0u);
  taken[0] = true;
  const NodeId first_of_two = queue.pop([&](NodeId n) { return taken[n]; });
  EXPECT_TRUE(first_of_two == 2u || first_of_two == 3u);
  taken[first_of_two] = true;
  EXPECT_FALSE(queue.push(7, 1.5));
  // Now the ring reaches bucket 9 and round it: 9.5 goes in bucket 1's place.
  ASSERT_TRUE(queue.push(5, costs[5]));
  // Node 4 falls to bucket 5 beside node 1; its old entry in bucket 6 is skipped.
  ASSERT_TRUE(queue.push(4, 5.25));
  std::vector<double> now = costs;
  now[4] = 5.25;
  const std::vector<NodeId> rest = drain(queue, now, taken);
  ASSERT_EQ(rest.size(), 4u);
  EXPECT_EQ(rest[0], first_of_two == 2u ? 3u : 2u);
  EXPECT_TRUE((rest[1] == 1u && rest[2] == 4u) || (rest[1] == 4u && rest[2] == 1u));
  EXPECT_EQ(rest[3], 5u);
  EXPECT_TRUE(queue.empty());
}

TEST(BucketQueue, RefusesCostsItCannotNumber) {
  BucketQueue queue;
  queue.reset(1.0, 8);
  for (const double cost : {std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), 1e300, -1.0}) {
    EXPECT_FALSE(queue.push(0, cost)) << cost;
  }
  EXPECT_TRUE(queue.empty());
  // Reset empties a used ring, leftovers included.
  ASSERT_TRUE(queue.push(1, 3.0));
  queue.reset(1.0, 8);
  EXPECT_TRUE(queue.empty());
  std::vector<bool> taken(2, false);
  EXPECT_EQ(queue.pop([&](NodeId n) { return taken[n]; }), BucketQueue::kEmpty);
}

}  // namespace
}  // namespace orvane
