#include "kit/load_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "kit/write_all.h"
#include "orvane/load_error.h"
#include "orvane/text.h"

namespace orvane {
namespace {

// Back to the start of the line, and clear it: each drawing replaces the last.
constexpr std::string_view kEraseLine = "\r\x1b[K";
constexpr std::size_t kDefaultWidth = 80;
// U+2026 HORIZONTAL ELLIPSIS, where the middle of a shortened path was.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
// A path shortened below this many columns (quotation marks and ellipsis included) tells
// nothing; the line leaves it out instead.
constexpr std::size_t kShortestPath = 12;

// "123.4 MB": decimal units, as disks and network rates are quoted.
std::string amount(double bytes) {
  char text[32];
  if (bytes < 1e3) {
    std::snprintf(text, sizeof text, "%.0f bytes", bytes);
  } else if (bytes < 1e6) {
    std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
  } else if (bytes < 1e9) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  }
  return text;
}

// "12 s left", "3 min left", "2 h left": whole seconds rounded up below 100 s, so the estimate
// never says 0 while bytes remain; beyond that the nearest minute or hour.
std::string time_left(double seconds) {
  char text[48];
  const double whole = std::ceil(seconds);
  if (whole < 100) {
    std::snprintf(text, sizeof text, "%.0f s left", whole);
  } else if (whole < 100 * 60) {
    std::snprintf(text, sizeof text, "%.0f min left", std::round(whole / 60));
  } else {
    std::snprintf(text, sizeof text, "%.0f h left", std::round(whole / 3600));
  }
  return text;
}

// The terminal columns `text` takes. REQUIRES: text is well-formed UTF-8.
std::size_t columns_of(std::string_view text) noexcept {
  std::size_t columns = 0;
  for (std::size_t pos = 0; pos < text.size();)
    columns += display_width(utf8_decode_next(text, pos));
  return columns;
}

// The longest prefix of `text` that takes at most `columns` terminal columns: a wide character
// that would cross the limit is left out whole. REQUIRES: text is well-formed UTF-8.
std::string_view fit(std::string_view text, std::size_t columns) noexcept {
  std::size_t used = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    used += display_width(utf8_decode_next(text, pos));
    if (used > columns) return text.substr(0, start);
  }
  return text;
}

}  // namespace

std::uint64_t monotonic_ns() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

LoadProgress::LoadProgress(std::string_view program, int fd, std::size_t width, Clock clock)
    : prefix_(std::string(program) + ": "), fd_(fd), width_(width), clock_(clock) {}

LoadProgress::~LoadProgress() {
  finish();
}

std::unique_ptr<LoadProgress> LoadProgress::for_terminal(std::string_view program) {
  const char* term = std::getenv("TERM");
  return for_terminal(program, STDERR_FILENO, term != nullptr ? term : "", monotonic_ns);
}

std::unique_ptr<LoadProgress> LoadProgress::for_terminal(std::string_view program, int fd,
                                                         std::string_view term, Clock clock) {
  // A dumb terminal cannot erase a line: each redraw would pile onto the last, behind a
  // visible escape sequence.
  if (term == "dumb" || !::isatty(fd)) return nullptr;
  winsize size{};
  const std::size_t width =
      ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : kDefaultWidth;
  return std::make_unique<LoadProgress>(program, fd, width, clock);
}

std::size_t LoadProgress::watch(std::string_view noun, std::string_view path, std::uint64_t size) {
  if (files_.empty()) start_ = clock_();
  auto file = std::make_unique<File>(File{std::string(noun), size});
  // The quoted form character by character, so that each piece is one character's rendering.
  file->quoted_path = "\"";
  file->path_pieces.push_back({1, 1});
  std::string one;
  for (std::size_t pos = 0; pos < path.size();) {
    const std::size_t start = pos;
    utf8_decode_next(path, pos);
    one.clear();
    append_quoted_form(one, path.substr(start, pos - start));
    const std::string_view shown = std::string_view(one).substr(1, one.size() - 2);
    file->quoted_path += shown;
    const std::size_t columns = columns_of(shown);
    // The quoted form escapes the zero-width characters; were one shown as itself, it would
    // stay with the character it joins.
    if (columns == 0 && file->path_pieces.size() > 1) {
      file->path_pieces.back().end = file->quoted_path.size();
    } else {
      file->path_pieces.push_back({file->quoted_path.size(), columns});
    }
  }
  file->quoted_path += '"';
  file->path_pieces.push_back({file->quoted_path.size(), 1});
  for (const PathPiece& piece : file->path_pieces)
    file->path_columns += piece.columns;
  files_.push_back(std::move(file));
  return files_.size() - 1;
}

void LoadProgress::report(const LoadProgressReport& report) noexcept {
  try {
    if (files_.empty()) {
      for (std::size_t i = 0; i < report.files.size(); ++i) {
        static_cast<void>(
            watch(noun(static_cast<LinkFileKind>(i)), report.files[i].path, report.files[i].size));
      }
    }
  } catch (...) {
    return;  // out of memory for the meter's own strings: no line, the loading goes on
  }
  const auto reading = static_cast<std::size_t>(report.reading);
  update(reading, report.files[reading].read);
}

void LoadProgress::update(std::size_t index, std::uint64_t bytes_read) noexcept {
  if (index >= files_.size()) return;
  File& file = *files_[index];
  file.read = bytes_read;
  if (finished_) return;
  const std::uint64_t now = clock_();
  const std::uint64_t elapsed = now - start_;
  if (elapsed <= kQuietTime || (drawn_ && now - last_draw_ < kRedrawTime)) return;
  try {
    std::string text(kEraseLine);
    text += line(file, elapsed);
    // A terminal that cannot take the line is no reason to stop loading.
    static_cast<void>(write_all(fd_, text));
    drawn_ = true;
    last_draw_ = now;
  } catch (...) {
    // Out of memory for one line of text: skip this redraw.
  }
}

std::string LoadProgress::line(const File& file, std::uint64_t elapsed) const {
  std::uint64_t loaded = 0;
  std::uint64_t total = 0;
  bool sizes_known = true;
  for (const auto& watched : files_) {
    loaded += watched->read;
    total += watched->size;
    sizes_known = sizes_known && watched->size > 0;
  }
  const std::string done = amount(static_cast<double>(file.read));
  // The figures that matter most, in the order they are given up when space runs out.
  std::vector<std::string> figures;
  figures.push_back(file.size > 0 ? std::to_string(file.read * 100 / file.size) + "%" : done);
  figures.push_back(amount(static_cast<double>(loaded) * 1e9 / static_cast<double>(elapsed)) +
                    "/s");
  if (sizes_known && loaded > 0) {
    // The rest at the rate so far. Multiplying first keeps whole results whole, so that 15 s
    // is not rounded up to 16 s over a last bit of the quotient.
    const std::uint64_t rest = total > loaded ? total - loaded : 0;
    figures.push_back(time_left(static_cast<double>(rest) * static_cast<double>(elapsed) /
                                static_cast<double>(loaded) / 1e9));
  }
  std::string speed;
  for (std::size_t i = 1; i < figures.size(); ++i)
    speed += ", " + figures[i];
  const std::size_t budget = width_ > 1 ? width_ - 1 : 0;

  // The whole story, with as much of the path as fits.
  const std::string head = prefix_ + "reading the " + file.noun + " file ";
  std::string tail = ": " + done;
  if (file.size > 0) {
    tail += " of " + amount(static_cast<double>(file.size)) + " (" + figures[0] + ")";
  }
  tail += speed;
  std::size_t used = columns_of(head) + columns_of(tail);
  if (used < budget) {
    if (std::optional<std::string> path = shown_path(file, budget - used)) {
      return head + *path + tail;
    }
  }
  // The figures first, then what they are about, then as much of the path as fits.
  std::string numbers = prefix_ + figures[0] + speed;
  const std::string about = ": " + file.noun + " file";
  used = columns_of(numbers) + columns_of(about);
  if (used + 1 < budget) {
    if (std::optional<std::string> path = shown_path(file, budget - used - 1)) {
      return numbers + about + " " + *path;
    }
  }
  if (used <= budget) return numbers + about;
  // Whole figures only, dropped from the last: "3 s l" would read as a wrong figure.
  numbers = prefix_ + figures[0];
  for (std::size_t i = 1; i < figures.size(); ++i) {
    if (columns_of(numbers) + 2 + columns_of(figures[i]) > budget) break;
    numbers += ", " + figures[i];
  }
  return std::string(fit(numbers, budget));
}

std::optional<std::string> LoadProgress::shown_path(const File& file, std::size_t room) {
  if (file.path_columns <= room) return file.quoted_path;
  if (room < kShortestPath) return std::nullopt;
  const std::vector<PathPiece>& pieces = file.path_pieces;
  const std::size_t keep = room - columns_of(kEllipsis);
  // Pieces [0, front) and [back, size) are kept; the path does not fit, so front < back.
  std::size_t front = 0;
  std::size_t front_columns = 0;
  while (front_columns + pieces[front].columns <= keep / 3)
    front_columns += pieces[front++].columns;
  std::size_t back = pieces.size();
  std::size_t back_columns = 0;
  while (back_columns + pieces[back - 1].columns <= keep - front_columns)
    back_columns += pieces[--back].columns;
  const std::size_t front_end = front > 0 ? pieces[front - 1].end : 0;
  std::string shown = file.quoted_path.substr(0, front_end);
  shown += kEllipsis;
  shown += std::string_view(file.quoted_path).substr(pieces[back - 1].end);
  return shown;
}

void LoadProgress::finish() noexcept {
  if (finished_) return;
  finished_ = true;
  if (!drawn_) return;
  static_cast<void>(write_all(fd_, kEraseLine));
}

Expected<Network, LoadError> load_showing(const LinkFiles& files, LoadProgress* progress,
                                          LoadOptions options) {
  if (progress != nullptr) {
    options.progress = [progress](const LoadProgressReport& report) { progress->report(report); };
  }
  Expected<Network, LoadError> loaded = load_network(files, options);
  if (progress != nullptr) progress->finish();
  return loaded;
}

}  // namespace orvane
