#pragma once
// Random link rows made dense with ties, for the searches' differential tests: nodes N0, N1, ...
// named first by a Hub (which records nothing), then rows between them that each record a hop.
// It needs no test framework and no part of orvane.

#include <random>
#include <string>
#include <vector>

namespace orvane::testing {

// How a random network's Ranges are drawn: small integers, so that sums of equal costs tie,
// and now and then the values that bend the rules; or (Steps) quarter steps from 8, so that no
// hop is free and nodes of unequal costs offer one node equal costs, which the searches over
// cost buckets take in any order.
enum class Ranges { Ties, TiesAndOddValues, Negative, Steps };

struct RandomLinks {
  struct Row {
    int from;
    int to;
    std::string range;
  };
  int nodes = 0;
  bool one_class = false;
  std::vector<Row> rows;  // after the Hub's: each records its hop

  // Node i's name: it ends in a digit of one class, or of all four, so that costs tie across
  // nodes as well as along routes.
  std::string name(int i) const;
  // A satellite file's rows: the Hub's, which name every node (the Hub first, then N0, N1, ...
  // in order) and record nothing, then each row of `rows` that keep(row) keeps.
  template <typename Keep>
  std::string text(Keep&& keep) const {
    std::string text;
    for (int i = 0; i < nodes; ++i)
      text += "Hub," + name(i) + ",1\n";
    for (const Row& row : rows) {
      if (keep(row)) text += name(row.from) + "," + name(row.to) + "," + row.range + "\n";
    }
    return text;
  }
  std::string text() const {
    return text([](const Row&) { return true; });
  }
};

// `rows` random rows over `nodes` nodes (a few of them repeated, so more), drawn from `random`.
RandomLinks random_links(std::mt19937& random, int nodes, int rows, Ranges ranges, bool one_class);

}  // namespace orvane::testing
