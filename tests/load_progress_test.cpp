#include "kit/load_progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "output/quoted_form.h"
#include "output/unicode_tables.h"
#include "query/batch_progress.h"
#include "support/memory_files.h"
#include "support/pipe.h"

namespace orvane {
namespace {

using testing::memory_file;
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

// Shows the reads of `rdr` on `progress` as the next file, as the loading does for its files.
void watch_reader(LoadProgress& progress, LinkFileReader& rdr, std::string_view noun) {
  struct Watched {
    LoadProgress* progress;
    std::size_t index;
  };
  static std::vector<std::unique_ptr<Watched>> watched;  // each reader's hook points at one
  const std::size_t index = progress.watch(noun, rdr.path(), rdr.file_size());
  watched.push_back(std::make_unique<Watched>(Watched{&progress, index}));
  rdr.on_read(
      [](void* context, std::string_view, std::uint64_t bytes_read) noexcept {
        const Watched& w = *static_cast<const Watched*>(context);
        w.progress->update(w.index, bytes_read);
      },
      watched.back().get());
}

// Watches every reader first, as the program does, then reads each to its end in turn; the clock
// starts over at 0 and moves on by `step` at each reading.
void load_through(LoadProgress& progress, std::vector<LinkFileReader>& readers,
                  std::uint64_t step) {
  fake_now = 0;
  fake_step = step;
  for (LinkFileReader& rdr : readers)
    watch_reader(progress, rdr, "user");
  for (LinkFileReader& rdr : readers) {
    DataRow row;
    while (rdr.next(row) == LinkFileReader::Outcome::Row) {
    }
  }
  progress.finish();
}

// Reads every row of `bytes` through `buffer_size`-byte refills, watched as the user file
// `path` by a meter of `program`, and returns what the meter wrote.
std::string progress_of(const std::string& bytes, std::size_t buffer_size, std::uint64_t step,
                        std::size_t width = 200, const std::string& path = "test.csv",
                        std::string_view program = "orvane") {
  Pipe terminal;
  {
    std::vector<LinkFileReader> readers;
    readers.emplace_back(memory_file(bytes), path, buffer_size);
    LoadProgress progress(program, terminal.writer(), width, fake_clock);
    load_through(progress, readers, step);
  }
  return terminal.drain();
}

// The lines drawn, without the erase sequence before each and the final erase.
std::vector<std::string> drawings(const std::string& shown) {
  constexpr std::string_view kErase = "\r\x1b[K";
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = shown.find(kErase, at)) != std::string::npos) {
    at += kErase.size();
    const std::size_t end = std::min(shown.find(kErase, at), shown.size());
    if (end > at) lines.push_back(shown.substr(at, end - at));
    at = end;
  }
  return lines;
}

// Terminal columns of well-formed UTF-8 text.
std::size_t columns(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();)
    count += display_width(utf8_decode_next(text, pos));
  return count;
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

struct FitCase {
  std::size_t width;
  const char* first_line;
};

TEST(LoadProgress, LineFitsTheTerminal) {
  // The last column stays free. The path is given up first, then the words about the figures,
  // then the figures from the last, each whole; only the program name and the percentage are
  // ever cut.
  const FitCase cases[] = {
      {200,
       "orvane: reading the user file \"test.csv\": 12.3 kB of 36.9 kB (33%), 10.2 kB/s, 3 s left"},
      {86, "orvane: 33%, 10.2 kB/s, 3 s left: user file \"test.csv\""},
      {55, "orvane: 33%, 10.2 kB/s, 3 s left: user file \"test.csv\""},
      {54, "orvane: 33%, 10.2 kB/s, 3 s left: user file"},
      {44, "orvane: 33%, 10.2 kB/s, 3 s left: user file"},
      {43, "orvane: 33%, 10.2 kB/s, 3 s left"},
      {33, "orvane: 33%, 10.2 kB/s, 3 s left"},
      {32, "orvane: 33%, 10.2 kB/s"},
      {23, "orvane: 33%, 10.2 kB/s"},
      {22, "orvane: 33%"},
      {10, "orvane: 3"},
      {2, "o"},
      {1, ""},
  };
  const std::string input = rows(2000);
  for (const FitCase& c : cases) {
    const std::string shown = progress_of(input, 4096, 400 * kMillisecond, c.width);
    const std::size_t end = shown.find('\r', 1);
    ASSERT_NE(end, std::string::npos) << c.width << ": " << shown;
    EXPECT_EQ(shown.substr(0, end), "\r\x1b[K" + std::string(c.first_line)) << c.width;
  }
}

struct ProgramCase {
  std::string_view program;
  std::size_t width;
  const char* first_line;
};

TEST(LoadProgress, LineStartsWithTheProgramsNameWhichCountsInItsWidth) {
  // Each program that loads says which it is; a longer name leaves less room for the figures.
  const ProgramCase cases[] = {
      {"orvane", 200,
       "orvane: reading the user file \"test.csv\": 12.3 kB of 36.9 kB (33%), 10.2 kB/s, 3 s left"},
      {"orvane-pack", 200,
       "orvane-pack: reading the user file \"test.csv\": 12.3 kB of 36.9 kB (33%), 10.2 kB/s, "
       "3 s left"},
      {"orvane-query", 200,
       "orvane-query: reading the user file \"test.csv\": 12.3 kB of 36.9 kB (33%), 10.2 kB/s, "
       "3 s left"},
      {"orvane", 33, "orvane: 33%, 10.2 kB/s, 3 s left"},
      {"orvane-query", 39, "orvane-query: 33%, 10.2 kB/s, 3 s left"},
      {"orvane-query", 38, "orvane-query: 33%, 10.2 kB/s"},
      {"orvane-query", 10, "orvane-qu"},
  };
  const std::string input = rows(2000);
  for (const ProgramCase& c : cases) {
    const std::string shown =
        progress_of(input, 4096, 400 * kMillisecond, c.width, "test.csv", c.program);
    const std::size_t end = shown.find('\r', 1);
    ASSERT_NE(end, std::string::npos) << c.program << " " << c.width << ": " << shown;
    EXPECT_EQ(shown.substr(0, end), "\r\x1b[K" + std::string(c.first_line))
        << c.program << " " << c.width;
  }
}

TEST(LoadProgress, NothingAfterFinish) {
  fake_now = 0;
  fake_step = 2000 * kMillisecond;
  Pipe terminal;
  {
    LinkFileReader rdr = reader_from(rows(10), 8);
    LoadProgress progress("orvane", terminal.writer(), 80, fake_clock);
    watch_reader(progress, rdr, "gateway");
    progress.finish();
    DataRow row;
    while (rdr.next(row) == LinkFileReader::Outcome::Row) {
    }
  }
  EXPECT_EQ(terminal.drain(), "");
}

// Seventy wide characters: as many columns as the path of a deep Japanese folder tree, twice
// as many as characters, so a line cut by characters wraps.
std::string wide_path() {
  std::string path;
  for (int i = 0; i < 70; ++i)
    path += "\xE7\x95\x8C";  // U+754C, two columns
  return path;
}

struct WidthCase {
  std::size_t width;
  bool whole_path;  // else shortened (with an ellipsis) or left out
  bool some_path;
};

TEST(LoadProgress, WidePathLineStaysWithinTheWidthWithItsNumbers) {
  const WidthCase cases[] = {
      {250, true, true},
      {120, false, true},
      {80, false, true},
      {50, false, false},
  };
  const std::string input = rows(2000);
  for (const WidthCase& c : cases) {
    const std::string shown = progress_of(input, 4096, 400 * kMillisecond, c.width, wide_path());
    const std::vector<std::string> lines = drawings(shown);
    ASSERT_FALSE(lines.empty()) << c.width;
    for (const std::string& line : lines) {
      ASSERT_TRUE(is_valid_utf8(line)) << c.width << ": " << line;
      EXPECT_LE(columns(line), c.width - 1) << c.width << ": " << line;
      EXPECT_NE(line.find("%"), std::string::npos) << c.width << ": " << line;
      EXPECT_NE(line.find("kB/s"), std::string::npos) << c.width << ": " << line;
      EXPECT_NE(line.find(" s left"), std::string::npos) << c.width << ": " << line;
      EXPECT_EQ(line.find(quoted_form(wide_path())) != std::string::npos, c.whole_path)
          << c.width << ": " << line;
      EXPECT_EQ(line.find("\"\xE7\x95\x8C") != std::string::npos, c.some_path)
          << c.width << ": " << line;
      if (c.some_path && !c.whole_path) {
        EXPECT_NE(line.find("\xE7\x95\x8C\xE2\x80\xA6\xE7\x95\x8C"), std::string::npos)
            << c.width << ": " << line;
        EXPECT_NE(line.find("\xE7\x95\x8C\""), std::string::npos) << c.width << ": " << line;
      }
    }
  }
}

TEST(LoadProgress, ShortenedPathKeepsEscapesWhole) {
  // Each combining acute is shown as the seven-column escape \u{301}: cutting into one would
  // show some other character, or a stray backslash.
  std::string path = "/data/";
  for (int i = 0; i < 20; ++i)
    path += "cafe\xCC\x81/";
  path += "links.csv";
  const std::string input = rows(2000);
  for (const std::size_t width : {60u, 70u, 80u, 90u, 100u, 110u}) {
    const std::string shown = progress_of(input, 4096, 400 * kMillisecond, width, path);
    const std::vector<std::string> lines = drawings(shown);
    ASSERT_FALSE(lines.empty()) << width;
    for (const std::string& line : lines) {
      EXPECT_LE(columns(line), width - 1) << width << ": " << line;
      EXPECT_NE(line.find("\xE2\x80\xA6"), std::string::npos) << width << ": " << line;
      std::string rest = line;
      for (std::size_t at; (at = rest.find("\\u{301}")) != std::string::npos;)
        rest.erase(at, 7);
      EXPECT_EQ(rest.find('\\'), std::string::npos) << width << ": " << line;
    }
  }
}

// `size` bytes of link rows, the last one cut short where the size ends.
std::string sized(std::size_t size) {
  std::string text = rows(size / 8);
  text.resize(size);
  return text;
}

struct TimeLeftCase {
  std::uint64_t step;      // the time the first 1000-byte refill takes
  std::size_t size;        // of the file being read
  std::size_t other_size;  // of a second file, read after it; 0 for none
  const char* figures;     // the end of the first line
};

TEST(LoadProgress, EstimatesTheTimeLeftFromAllFiles) {
  // After the first refill 1000 bytes are read in `step`, and the rest of both files is to go.
  constexpr std::uint64_t kSecond = 1000 * kMillisecond;
  const TimeLeftCase cases[] = {
      {1500 * kMillisecond, 11000, 0, "(9%), 667 bytes/s, 15 s left"},
      // 10000 bytes over the rate in bytes a second comes to 59.00000000000001.
      {5900 * kMillisecond, 11000, 0, "(9%), 169 bytes/s, 59 s left"},
      {1000 * kMillisecond + 100'000, 11000, 0, "(9%), 1000 bytes/s, 11 s left"},
      {9900 * kMillisecond, 11000, 0, "(9%), 101 bytes/s, 99 s left"},
      {10 * kSecond, 11000, 0, "(9%), 100 bytes/s, 2 min left"},
      {90 * kSecond, 11000, 0, "(9%), 11 bytes/s, 15 min left"},
      {594 * kSecond, 11000, 0, "(9%), 2 bytes/s, 99 min left"},
      {600 * kSecond, 11000, 0, "(9%), 2 bytes/s, 2 h left"},
      {2 * kSecond, 1000, 0, "(100%), 500 bytes/s, 0 s left"},
      {2 * kSecond, 1000, 9000, "(100%), 500 bytes/s, 18 s left"},
  };
  for (const TimeLeftCase& c : cases) {
    Pipe terminal;
    {
      std::vector<LinkFileReader> readers;
      readers.emplace_back(memory_file(sized(c.size)), "a.csv", 1000);
      if (c.other_size > 0) readers.emplace_back(memory_file(sized(c.other_size)), "b.csv", 1000);
      LoadProgress progress("orvane", terminal.writer(), 200, fake_clock);
      load_through(progress, readers, c.step);
    }
    const std::vector<std::string> lines = drawings(terminal.drain());
    ASSERT_FALSE(lines.empty()) << c.figures;
    EXPECT_TRUE(lines[0].ends_with(c.figures)) << lines[0];
  }
}

TEST(LoadProgress, NoTimeLeftWhenASizeIsUnknown) {
  // A pipe has no size: neither its own share nor the time left can be told, though the other
  // file's size is known.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string input = rows(2000);  // well within a pipe's buffer
  ASSERT_EQ(::write(ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(ends[1]);
  Pipe terminal;
  {
    std::vector<LinkFileReader> readers;
    readers.emplace_back(ends[0], "pipe.csv", 4096);
    readers.emplace_back(memory_file(input), "file.csv", 4096);
    LoadProgress progress("orvane", terminal.writer(), 200, fake_clock);
    load_through(progress, readers, 400 * kMillisecond);
  }
  const std::vector<std::string> lines = drawings(terminal.drain());
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("left"), std::string::npos) << line;
    if (line.find("pipe.csv") != std::string::npos) {
      EXPECT_EQ(line.find(" of "), std::string::npos) << line;
      EXPECT_EQ(line.find('%'), std::string::npos) << line;
    }
  }
}

// A pseudo-terminal `columns` wide (0: no size set): the meter writes to its terminal end, the
// test reads what arrived at the other.
class PseudoTerminal {
 public:
  explicit PseudoTerminal(unsigned short columns) {
    controller_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (controller_ < 0 || ::grantpt(controller_) != 0 || ::unlockpt(controller_) != 0) return;
    const char* name = ::ptsname(controller_);
    if (name == nullptr) return;
    terminal_ = ::open(name, O_RDWR | O_NOCTTY);
    if (terminal_ < 0) return;
    // Raw, so that the bytes arrive as they were written.
    termios mode{};
    ::tcgetattr(terminal_, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(terminal_, TCSANOW, &mode);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    ::ioctl(controller_, TIOCSWINSZ, &size);
  }
  ~PseudoTerminal() {
    if (terminal_ >= 0) ::close(terminal_);
    if (controller_ >= 0) ::close(controller_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool usable() const noexcept { return terminal_ >= 0; }
  int terminal() const noexcept { return terminal_; }

  // All written to the terminal end so far. The terminal passes bytes on asynchronously, so a
  // marker written last tells when all have arrived.
  std::string drain() {
    constexpr std::string_view kMarker = "<end>";
    if (::write(terminal_, kMarker.data(), kMarker.size()) !=
        static_cast<ssize_t>(kMarker.size())) {
      return "<write failed>";
    }
    std::string got;
    char buf[4096];
    while (!got.ends_with(kMarker)) {
      const ssize_t n = ::read(controller_, buf, sizeof buf);
      if (n <= 0) return got + "<read failed>";
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got.substr(0, got.size() - kMarker.size());
  }

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

TEST(LoadProgress, ForTerminalOnlyWhereALineCanBeErased) {
  Pipe pipe;
  EXPECT_EQ(LoadProgress::for_terminal("orvane", pipe.writer(), "xterm", fake_clock), nullptr);
  PseudoTerminal tty(80);
  if (!tty.usable()) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(LoadProgress::for_terminal("orvane", tty.terminal(), "dumb", fake_clock), nullptr);
  EXPECT_NE(LoadProgress::for_terminal("orvane", tty.terminal(), "xterm-256color", fake_clock),
            nullptr);
  EXPECT_NE(LoadProgress::for_terminal("orvane", tty.terminal(), "", fake_clock), nullptr);
}

TEST(LoadProgress, ForTerminalDrawsForTheTerminalsWidth) {
  // What a meter made for a terminal draws there is what one given its width draws; a
  // terminal that does not tell its width counts as 80 columns.
  const std::string input = rows(2000);
  const std::pair<unsigned short, std::size_t> widths[] = {{0, 80}, {50, 50}, {120, 120}};
  for (const auto& [set, used] : widths) {
    PseudoTerminal tty(set);
    if (!tty.usable()) GTEST_SKIP() << "no pseudo-terminal";
    {
      std::vector<LinkFileReader> readers;
      readers.emplace_back(memory_file(input), wide_path(), 4096);
      std::unique_ptr<LoadProgress> progress =
          LoadProgress::for_terminal("orvane", tty.terminal(), "xterm", fake_clock);
      ASSERT_NE(progress, nullptr);
      load_through(*progress, readers, 400 * kMillisecond);
    }
    const std::string drawn = tty.drain();
    EXPECT_FALSE(drawn.empty()) << set;
    EXPECT_EQ(drawn, progress_of(input, 4096, 400 * kMillisecond, used, wide_path())) << set;
  }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// A batch's line: quiet for the first second, then the pairs answered and how fast; with the
// total known, of how many and how long the rest will take, rounded up.
TEST(BatchProgress, ShowsTheTotalAndTheTimeLeftOnceKnown) {
  Pipe terminal;
  fake_now = 0;
  fake_step = 600 * kMillisecond;  // each read of the clock: 0.6 s later
  {
    BatchProgress progress(terminal.writer(), 200, fake_clock);  // starts at 0.6 s
    progress.update(1000);                                       // 0.6 s in: quiet
    progress.update(2000);                                       // 1.2 s in
    progress.set_total(10000);
    progress.update(5000);  // 1.8 s in: 2 777 a second, 1.8 s left
    progress.update(10000);
    progress.finish();
  }
  // Each drawing is a carriage return, the line and an erase to its end; the last erases all.
  std::vector<std::string> lines;
  std::stringstream shown(terminal.drain());
  for (std::string line; std::getline(shown, line, '\r');) {
    if (line.ends_with("\x1b[K")) line.resize(line.size() - 3);
    if (!line.empty()) lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "orvane-query: 2000 pairs answered, 1666 a second",
                       "orvane-query: 5000 of 10000 pairs answered, 2777 a second, 2 s left",
                       "orvane-query: 10000 of 10000 pairs answered, 4166 a second, 0 s left"}));
}

}  // namespace
}  // namespace orvane
