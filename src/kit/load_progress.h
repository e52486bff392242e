#pragma once
// A sign of life on a terminal while a large network loads: one line that says which link file
// is being read, how much of it, how fast, and how long the rest will take.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/network.h"

namespace orvane {

// Draws one line on the terminal `fd` once loading has run for more than kQuietTime, redraws
// it at most every kRedrawTime, and erases it in finish() (or when destroyed), so the terminal
// is left as it was. The clock is read only when a reader refills its buffer, never per row.
class LoadProgress {
 public:
  // Monotonic time in nanoseconds.
  using Clock = std::uint64_t (*)() noexcept;
  static constexpr std::uint64_t kQuietTime = 1'000'000'000;
  static constexpr std::uint64_t kRedrawTime = 250'000'000;

  // `program` is the name the line starts with ("orvane: reading ..."), so the user sees which
  // of the programs is loading. `width` is the terminal's width in columns. A line that wraps
  // cannot be redrawn in place, so the line takes at most width - 1 columns (a wide character
  // counts two): the path is shortened first, then the words around the numbers, and the
  // percentage, the rate and the time left go last. Nothing is written until a watched reader
  // reads.
  LoadProgress(std::string_view program, int fd, std::size_t width, Clock clock);
  ~LoadProgress();
  LoadProgress(const LoadProgress&) = delete;
  LoadProgress& operator=(const LoadProgress&) = delete;

  // A meter of `program` for standard error when it is a terminal that can erase a line,
  // fitted to its width; else null. Reads TERM from the environment.
  static std::unique_ptr<LoadProgress> for_terminal(std::string_view program);
  // The same for `fd`, with `term` as the terminal type; the seam the tests use.
  static std::unique_ptr<LoadProgress> for_terminal(std::string_view program, int fd,
                                                    std::string_view term, Clock clock);

  // Shows the file `path` as the `noun` ("gateway", ...) file of `size` bytes (0 when unknown),
  // as the next file, and returns its number: files are numbered from 0 in the order they are
  // watched. The first call starts the clock.
  // REQUIRES: path is well-formed UTF-8 (the quoted form's own requirement).
  std::size_t watch(std::string_view noun, std::string_view path, std::uint64_t size);

  // The file numbered `index` has been read to `bytes_read`: redraws the line if it is time.
  void update(std::size_t index, std::uint64_t bytes_read) noexcept;

  // What a load reports (LoadOptions::progress): the first report watches all three files.
  void report(const LoadProgressReport& report) noexcept;

  // Erases the line, if one was drawn. Writes nothing after this.
  void finish() noexcept;

 private:
  // One character of the quoted path as it is shown (itself or its escape), or a quotation
  // mark: the path is shortened by whole pieces, so no escape or wide character is split.
  struct PathPiece {
    std::size_t end;  // byte offset in File::quoted_path just past the piece
    std::size_t columns;
  };
  struct File {
    std::string noun;
    std::uint64_t size;  // 0 when unknown (a pipe or a device)
    std::uint64_t read = 0;
    std::string quoted_path{};
    std::vector<PathPiece> path_pieces{};
    std::size_t path_columns = 0;
  };
  std::string line(const File& file, std::uint64_t elapsed) const;
  // The quoted path of `file` within `room` columns: whole if it fits, else its start and end
  // around an ellipsis, the end (the file's own name) given two thirds of the room. Nothing
  // when the room is too small for a useful part of it.
  static std::optional<std::string> shown_path(const File& file, std::size_t room);

  std::string prefix_;  // "<program>: "
  int fd_;
  std::size_t width_;
  Clock clock_;
  std::uint64_t start_ = 0;
  std::uint64_t last_draw_ = 0;
  bool drawn_ = false;
  bool finished_ = false;
  std::vector<std::unique_ptr<File>> files_;
};

// Loads `files` with `options`, showing the load on `progress` when given (in place of any
// options.progress), and erases its line after, so the terminal shows the diagnostic or the
// answer alone. Every program that loads link files does.
Expected<Network, LoadError> load_showing(const LinkFiles& files, LoadProgress* progress,
                                          LoadOptions options = {});

// CLOCK_MONOTONIC in nanoseconds.
std::uint64_t monotonic_ns() noexcept;

}  // namespace orvane
