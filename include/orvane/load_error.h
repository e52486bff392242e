#pragma once
// Why a network did not load: which of the three link files, and what went wrong there.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/os_error.h"
#include "orvane/reader_error.h"

namespace orvane {

// Why a link file stopped loading: the reader's error, a registry that reached one of its
// limits at the row `position`, or a memory request that failed while reading or recording
// the row at `position`.
class FileLoadError {
 public:
  enum class Limit : unsigned char { Nodes, Hops };
  struct RegistryFull {
    Limit limit;
    std::uint64_t most;  // the limit's value: no more nodes (or hops) than this fit
    RowPosition position;
    friend bool operator==(const RegistryFull&, const RegistryFull&) = default;
  };

  struct OutOfMemory {
    std::size_t requested;  // bytes
    RowPosition position;
    friend bool operator==(const OutOfMemory&, const OutOfMemory&) = default;
  };

  static FileLoadError reader(ReaderError error) { return FileLoadError(std::move(error)); }
  static FileLoadError registry_full(Limit limit, std::uint64_t most, RowPosition position) {
    return FileLoadError(RegistryFull{limit, most, position});
  }
  static FileLoadError out_of_memory(std::size_t requested, RowPosition position) {
    return FileLoadError(OutOfMemory{requested, position});
  }

  // Exactly one of these is non-null.
  const ReaderError* reader_error() const noexcept { return std::get_if<ReaderError>(&detail_); }
  const RegistryFull* registry_full() const noexcept { return std::get_if<RegistryFull>(&detail_); }
  const OutOfMemory* out_of_memory() const noexcept { return std::get_if<OutOfMemory>(&detail_); }

  friend bool operator==(const FileLoadError&, const FileLoadError&) = default;

 private:
  using Detail = std::variant<ReaderError, RegistryFull, OutOfMemory>;
  explicit FileLoadError(Detail detail) : detail_(std::move(detail)) {}
  Detail detail_;
};

// One line a user can act on, like describe(const ReaderError&, path) for reader errors.
std::string describe(const FileLoadError& error, std::string_view path);

// What the recording rule made of a file's rows: every data row either recorded its hop or
// only created nodes (its destination was new). A file whose links are each written once
// records nothing, which these counts let a diagnostic show.
struct LoadStats {
  std::uint64_t hops_recorded = 0;
  std::uint64_t rows_only_creating = 0;
  friend bool operator==(const LoadStats&, const LoadStats&) = default;
};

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

  // A file's path, shared by the network and its errors: copied once, before any file is
  // opened, so that building an error never asks for memory.
  using SharedPath = std::shared_ptr<const std::string>;

  static LoadError open_failure(LinkFileKind file, SharedPath path, OsError os_error) noexcept {
    return LoadError(file, std::move(path), OpenFailure{os_error});
  }
  // `path` may be empty: the copy of the path itself is what ran out of memory.
  static LoadError out_of_memory_opening(LinkFileKind file, SharedPath path,
                                         std::size_t requested) noexcept {
    return LoadError(file, std::move(path), OutOfMemoryOpening{requested});
  }
  static LoadError rows_failure(LinkFileKind file, SharedPath path, FileLoadError error) noexcept {
    return LoadError(file, std::move(path), RowsFailure{std::move(error)});
  }

  LinkFileKind file() const noexcept { return file_; }
  // The file's path as it was given; empty when it could not be kept.
  const std::string& path() const noexcept { return path_ != nullptr ? *path_ : no_path(); }
  const Cause& cause() const noexcept { return cause_; }
  friend bool operator==(const LoadError& a, const LoadError& b) {
    return a.file_ == b.file_ && a.path() == b.path() && a.cause_ == b.cause_;
  }

 private:
  LoadError(LinkFileKind file, SharedPath path, Cause cause) noexcept
      : file_(file), path_(std::move(path)), cause_(std::move(cause)) {}
  static const std::string& no_path() noexcept;
  LinkFileKind file_;
  SharedPath path_;
  Cause cause_;
};

// The line a user reads: for a file that did not open, "cannot open the gateway file
// \"path\": <system text> (os error N)"; for memory while opening, the stage, the file and the
// size; for rows, the file's stage message, then the error with the file, line, byte, record
// and column.
std::string describe(const LoadError& error);

}  // namespace orvane
