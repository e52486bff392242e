#include "support/random_links.h"

#include <iterator>

namespace orvane::testing {

std::string RandomLinks::name(int i) const {
  const char last = one_class ? '0' : "0123x"[i % 5];
  return "N" + std::to_string(i) + "-" + last;
}

RandomLinks random_links(std::mt19937& random, int nodes, int rows, Ranges ranges, bool one_class) {
  static const char* const kOdd[] = {"-0", "inf", "nan", "0", "0.5", "1e-300", "1e300"};
  RandomLinks links;
  links.nodes = nodes;
  links.one_class = one_class;
  for (int row = 0; row < rows; ++row) {
    const int from = static_cast<int>(random() % static_cast<unsigned>(nodes));
    const int to = static_cast<int>(random() % static_cast<unsigned>(nodes));
    std::string range = std::to_string(random() % 4);
    if (ranges == Ranges::Steps) {
      // Few bits each, so that their products with a class's weight and short sums of them are
      // exact, and offers of unequal nodes tie bit for bit.
      static const char* const kSteps[] = {"4", "4.5", "5", "6", "7"};
      range = kSteps[random() % std::size(kSteps)];
    }
    const unsigned draw = random() % 16;
    if ((ranges == Ranges::TiesAndOddValues || ranges == Ranges::Negative) && draw == 0)
      range = kOdd[random() % std::size(kOdd)];
    if (ranges == Ranges::Negative && draw == 1) range = "-" + std::to_string(1 + random() % 3);
    links.rows.push_back({from, to, range});
    if (draw == 2) links.rows.push_back({from, to, range});  // a repeat
  }
  return links;
}

}  // namespace orvane::testing
