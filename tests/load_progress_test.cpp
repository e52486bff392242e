#include "driver/load_progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace orvane {
namespace {

using testing::Pipe;
using testing::reader_from;

// A clock that moves on by a fixed step each time it is read, so a test decides how much time
// each buffer refill takes without waiting.
std::uint64_t fake_now = 0;
std::uint64_t fake_step = 0;
std::uint64_t fake_clock() noexcept {
  return fake_now += fake_step;
}

constexpr std::uint64_t kMillisecond = 1'000'000;

// Reads every row of `bytes` through `buffer_size`-byte refills, watched as the user file.
std::string progress_of(const std::string& bytes, std::size_t buffer_size, std::uint64_t step,
                        std::size_t width = 200) {
  fake_now = 0;
  fake_step = step;
  Pipe terminal;
  {
    LinkFileReader rdr = reader_from(bytes, buffer_size);
    LoadProgress progress(terminal.writer(), width, fake_clock);
    progress.watch(rdr, "user");
    DataRow row;
    while (rdr.next(row) == LinkFileReader::Outcome::Row) {
    }
    progress.finish();
  }
  return terminal.drain();
}

std::string rows(std::size_t count) {
  std::string text = "Source,Dest,Range\n";
  for (std::size_t i = 0; i < count; ++i)
    text += "User" + std::to_string(i) + "x,Sat" + std::to_string(i % 7) + ",1.5\n";
  return text;
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST(LoadProgress, QuietWhenLoadingEndsWithinASecond) {
  // A hundred refills or so, a millisecond each.
  const std::string input = rows(100);
  EXPECT_EQ(progress_of(input, input.size() / 100 + 1, kMillisecond), "");
}

TEST(LoadProgress, DrawsAfterASecondThenErases) {
  const std::string input = rows(2000);
  const std::string shown = progress_of(input, 4096, 400 * kMillisecond);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.rfind("\r\x1b[K", 0), 0u) << shown;
  EXPECT_NE(shown.find("orvane: reading the user file \"test.csv\": "), std::string::npos) << shown;
  // The last drawing has read the whole file, whose size the reader knows.
  char whole[64];
  const double kb = static_cast<double>(input.size()) / 1e3;
  std::snprintf(whole, sizeof whole, ": %.1f kB of %.1f kB (100%%), ", kb, kb);
  const std::size_t last = shown.rfind("orvane: reading");
  EXPECT_NE(shown.find(whole, last), std::string::npos) << shown;
  EXPECT_NE(shown.find("/s", last), std::string::npos) << shown;
  // Erased at the end, with nothing after: the terminal is left as it was.
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K");
  EXPECT_EQ(shown.find('\n'), std::string::npos);
}

TEST(LoadProgress, RedrawsAFewTimesASecondAtMost) {
  // Refills every 50 ms over about 5 s: drawn after the first second, then once every 250 ms.
  const std::string input = rows(4000);
  const std::size_t refills = 100;
  const std::string shown = progress_of(input, input.size() / refills + 1, 50 * kMillisecond);
  const std::size_t drawings = count_of(shown, "orvane: reading");
  EXPECT_GE(drawings, 10u) << shown;
  EXPECT_LE(drawings, 17u) << shown;
}

TEST(LoadProgress, LineFitsTheTerminal) {
  const std::string input = rows(2000);
  const std::string shown = progress_of(input, 4096, 400 * kMillisecond, 30);
  const std::string first = shown.substr(0, shown.find('\r', 1));
  // The erase sequence, then 29 columns of text: the last column stays free.
  EXPECT_EQ(first, "\r\x1b[Korvane: reading the user file");
}

TEST(LoadProgress, NothingAfterFinish) {
  fake_now = 0;
  fake_step = 2000 * kMillisecond;
  Pipe terminal;
  {
    LinkFileReader rdr = reader_from(rows(10), 8);
    LoadProgress progress(terminal.writer(), 80, fake_clock);
    progress.watch(rdr, "gateway");
    progress.finish();
    DataRow row;
    while (rdr.next(row) == LinkFileReader::Outcome::Row) {
    }
  }
  EXPECT_EQ(terminal.drain(), "");
}

}  // namespace
}  // namespace orvane
