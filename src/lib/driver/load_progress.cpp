#include "driver/load_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "common/os_io.h"
#include "output/route_output.h"

namespace orvane {
namespace {

// Back to the start of the line, and clear it: each drawing replaces the last.
constexpr std::string_view kEraseLine = "\r\x1b[K";
constexpr std::size_t kDefaultWidth = 80;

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

// The longest prefix of `text` that takes at most `columns` terminal columns, counting one a
// character (the quoted path escapes every control character).
std::string_view fit(std::string_view text, std::size_t columns) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters++ == columns) return text.substr(0, i);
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

LoadProgress::LoadProgress(int fd, std::size_t width, Clock clock)
    : fd_(fd), width_(width), clock_(clock) {}

LoadProgress::~LoadProgress() {
  finish();
}

std::unique_ptr<LoadProgress> LoadProgress::for_terminal() {
  if (!::isatty(STDERR_FILENO)) return nullptr;
  winsize size{};
  const std::size_t width = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0
                                ? size.ws_col
                                : kDefaultWidth;
  return std::make_unique<LoadProgress>(STDERR_FILENO, width, monotonic_ns);
}

void LoadProgress::watch(LinkFileReader& rdr, std::string_view noun) {
  if (files_.empty()) start_ = clock_();
  files_.push_back(
      std::make_unique<File>(File{this, std::string(noun), rdr.path(), rdr.file_size()}));
  rdr.on_read(&LoadProgress::on_read, files_.back().get());
}

void LoadProgress::on_read(void* file, std::uint64_t bytes_read) noexcept {
  File& watched = *static_cast<File*>(file);
  watched.meter->update(watched, bytes_read);
}

void LoadProgress::update(File& file, std::uint64_t bytes_read) noexcept {
  file.read = bytes_read;
  if (finished_) return;
  const std::uint64_t now = clock_();
  const std::uint64_t elapsed = now - start_;
  if (elapsed <= kQuietTime || (drawn_ && now - last_draw_ < kRedrawTime)) return;
  try {
    std::string text(kEraseLine);
    text += fit(line(file, elapsed), width_ > 1 ? width_ - 1 : 0);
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
  for (const auto& watched : files_)
    loaded += watched->read;
  std::string text = "orvane: reading the " + file.noun + " file " + quoted_form(file.path) + ": ";
  text += amount(static_cast<double>(file.read));
  if (file.size > 0) {
    text += " of " + amount(static_cast<double>(file.size));
    text += " (" + std::to_string(file.read * 100 / file.size) + "%)";
  }
  text += ", " + amount(static_cast<double>(loaded) * 1e9 / static_cast<double>(elapsed)) + "/s";
  return text;
}

void LoadProgress::finish() noexcept {
  if (finished_) return;
  finished_ = true;
  if (!drawn_) return;
  static_cast<void>(write_all(fd_, kEraseLine));
}

}  // namespace orvane
