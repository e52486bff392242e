#pragma once
// Why a network did not load: which of the three link files, and what went wrong there.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

// The errors of a file's rows (FileLoadError, the reader's errors) still live with the loader.
#include "loading/network_loader.h"

namespace orvane {

// The three link files, in the order they are opened and loaded.
enum class LinkFileKind : unsigned char { Gateway = 0, Satellite = 1, User = 2 };

// "gateway", "satellite" or "user".
std::string_view noun(LinkFileKind file) noexcept;

// Each file's own message when its rows fail to load: "Error Parsing Gateway Data.",
// "Error Parsing Sat Data." or "Error Parsing User Data.".
std::string_view stage_message(LinkFileKind file) noexcept;

// A load that failed: in which file, and one of three causes, each built by its constructor.
class LoadError {
 public:
  // The operating system refused to open the file.
  struct OpenFailure {
    OsError os_error;
    friend bool operator==(const OpenFailure&, const OpenFailure&) = default;
  };
  // A memory request of `requested` bytes failed while the file was being opened.
  struct OutOfMemoryOpening {
    std::size_t requested;
    friend bool operator==(const OutOfMemoryOpening&, const OutOfMemoryOpening&) = default;
  };
  // A row could not be read or recorded: the reader's error, a full registry, or memory.
  struct RowsFailure {
    FileLoadError error;
    friend bool operator==(const RowsFailure&, const RowsFailure&) = default;
  };
  using Cause = std::variant<OpenFailure, OutOfMemoryOpening, RowsFailure>;

  static LoadError open_failure(LinkFileKind file, std::string path, OsError os_error) {
    return LoadError(file, std::move(path), OpenFailure{os_error});
  }
  // Takes the path by move, so building it in a handler of std::bad_alloc asks for no memory.
  static LoadError out_of_memory_opening(LinkFileKind file, std::string path,
                                         std::size_t requested) noexcept {
    return LoadError(file, std::move(path), OutOfMemoryOpening{requested});
  }
  static LoadError rows_failure(LinkFileKind file, std::string path, FileLoadError error) {
    return LoadError(file, std::move(path), RowsFailure{std::move(error)});
  }

  LinkFileKind file() const noexcept { return file_; }
  const std::string& path() const noexcept { return path_; }
  const Cause& cause() const noexcept { return cause_; }
  friend bool operator==(const LoadError&, const LoadError&) = default;

 private:
  LoadError(LinkFileKind file, std::string path, Cause cause) noexcept
      : file_(file), path_(std::move(path)), cause_(std::move(cause)) {}
  LinkFileKind file_;
  std::string path_;
  Cause cause_;
};

// The line a user reads: for a file that did not open, "cannot open the gateway file
// \"path\": <system text> (os error N)"; for memory while opening, the stage, the file and the
// size; for rows, the file's stage message, then the error with the file, line, byte, record
// and column.
std::string describe(const LoadError& error);

}  // namespace orvane
