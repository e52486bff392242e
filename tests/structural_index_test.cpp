#include "loading/csv/structural_index.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::csv {
namespace {

// What a block's readings must be, found one byte at a time: the same for SSE2 and portable.
struct Readings {
  std::uint64_t ends = 0;
  std::uint64_t stops = 0;
  bool slow = false;
  bool high = false;
};

Readings marks_of(const char* bytes, std::size_t size) {
  Readings marks;
  for (std::size_t i = 0; i < size; ++i) {
    const char byte = bytes[i];
    const bool end = byte == kDelimiter || byte == kLineFeed;
    const bool slow = byte == kQuote || byte == kCarriageReturn;
    if (end) marks.ends |= std::uint64_t{1} << i;
    if (end || slow) marks.stops |= std::uint64_t{1} << i;
    marks.slow = marks.slow || slow;
    marks.high = marks.high || static_cast<unsigned char>(byte) >= 0x80;
  }
  return marks;
}

void expect_same(const MarkedBlock& actual, const Readings& expected, const std::string& where) {
  EXPECT_EQ(actual.ends(), expected.ends) << where;
  EXPECT_EQ(actual.stops(), expected.stops) << where;
  EXPECT_EQ(actual.slow(), expected.slow) << where;
  EXPECT_EQ(actual.high(), expected.high) << where;
}

// Blocks mostly of the bytes that matter and their neighbours: the dialect's bytes, bytes one
// off them (a carry between lanes would mark those), NUL, 0x7F and bytes of 0x80 and above.
std::string random_bytes(std::mt19937_64& random, std::size_t size) {
  static constexpr char kBytes[] = {',',    '"',    '\n',   '\r',   '+',    '-',    '!',
                                    '#',    '\t',   '\v',   '\f',   'a',    '\x00', '\x7F',
                                    '\x80', '\xFF', '\xAC', '\xA2', '\x8A', '\x8D'};
  std::string bytes(size, ' ');
  for (char& byte : bytes)
    byte = kBytes[random() % sizeof kBytes];
  return bytes;
}

TEST(MarkedBlock, AgreesWithAByteAtATimeReading) {
  std::vector<std::string> blocks = {
      std::string(64, 'a'), std::string(64, ','), std::string(64, '\x80'),
      "Source,Dest,Range\nU0000099x,S550-53-P00-00,612.5\r\n\"a\"\"b\",,\n\n\r\xC3\xA9,",
      // Each marked byte alone at either end and in the middle of every 8- and 16-byte lane.
  };
  constexpr std::size_t kLaneEdges[] = {0, 7, 8, 15, 16, 31, 32, 48, 63};
  for (const char byte : {',', '"', '\n', '\r', '\x80'}) {
    for (const std::size_t at : kLaneEdges) {
      std::string block(64, 'x');
      block[at] = byte;
      blocks.push_back(block);
    }
  }
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 2000; ++i)
    blocks.push_back(random_bytes(random, 64));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(blocks[i].size(), kBlockBytes);
    expect_same(MarkedBlock(blocks[i].data()), marks_of(blocks[i].data(), kBlockBytes),
                "block " + std::to_string(i));
  }
}

TEST(FirstBytes, KeepsTheBitsOfTheBytesRead) {
  EXPECT_EQ(first_bytes(0), 0u);
  EXPECT_EQ(first_bytes(1), 1u);
  EXPECT_EQ(first_bytes(63), ~std::uint64_t{0} >> 1);
  EXPECT_EQ(first_bytes(64), ~std::uint64_t{0});
  EXPECT_EQ(first_bytes(1000), ~std::uint64_t{0});
}

// A window marks whole blocks from the one holding `from`, never a byte at or past `tail`
// (stale data, here all bytes that would be marked), and says which blocks are slow or high.
TEST(StructuralWindow, MarksItsBlocksAndNothingPastTheTail) {
  std::mt19937_64 random(7);
  const std::size_t kBytes = 64 * 80;
  for (int i = 0; i < 300; ++i) {
    const std::size_t tail = 1 + random() % kBytes;
    const std::size_t from = random() % tail;
    std::string data = random_bytes(random, kBytes);
    for (std::size_t at = tail; at < kBytes; ++at)
      data[at] = ",\"\n\r\x80"[at % 5];
    StructuralWindow window;
    window.mark(data.data(), from, tail);
    const std::string where = "from " + std::to_string(from) + ", tail " + std::to_string(tail);
    ASSERT_EQ(window.begin(), from - from % 64) << where;
    ASSERT_EQ(window.end(), std::min(tail, window.begin() + 64 * StructuralWindow::kBlocks))
        << where;
    ASSERT_EQ(window.blocks(), (window.end() - window.begin() + 63) / 64) << where;
    EXPECT_TRUE(window.holds(from)) << where;
    EXPECT_FALSE(window.holds(window.end())) << where;
    for (std::size_t k = 0; k < window.blocks(); ++k) {
      const std::size_t at = window.begin() + 64 * k;
      const Readings expected = marks_of(data.data() + at, std::min<std::size_t>(64, tail - at));
      EXPECT_EQ(window.ends(k), expected.ends) << where << ", block " << k;
      EXPECT_EQ((window.slow_blocks() >> k & 1) != 0, expected.slow) << where << ", " << k;
      EXPECT_EQ((window.high_blocks() >> k & 1) != 0, expected.high) << where << ", " << k;
    }
    EXPECT_EQ(window.ends(window.blocks()), 0u) << where;
    if (window.blocks() < 64) {
      EXPECT_EQ(window.slow_blocks() >> window.blocks(), 0u) << where;
      EXPECT_EQ(window.high_blocks() >> window.blocks(), 0u) << where;
    }
  }
}

}  // namespace
}  // namespace orvane::csv
