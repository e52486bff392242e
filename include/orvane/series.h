#pragma once
// A series of snapshots of one network over time, listed by a manifest: a CSV file read by the
// link files' rules (quotes, CR LF, a byte-order mark, blank lines, UTF-8 fields, the same
// field count in every row), whose header names its columns, of one of two kinds:
//   Time,GatewayFile,SatelliteFile,UserFile   three link files a snapshot
//   Time,Image                                an image a snapshot
// Other columns are ignored. Paths are relative to the manifest's folder (an absolute path is
// kept). Time is a decimal number of seconds in JSON's grammar (-?int(.frac)?(e[+-]?exp)?),
// finite as a double, and strictly increasing down the rows.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/expected.h"
#include "orvane/network.h"
#include "orvane/os_error.h"
#include "orvane/reader_error.h"

namespace orvane {

enum class SeriesKind : unsigned char { LinkFiles, Images };

// One snapshot: its time (the value, and the text as the manifest wrote it, which results
// repeat), where its row lies in the manifest, and its files resolved against the manifest's
// folder: `links` for a manifest of link files, `image` for one of images.
struct SeriesRow {
  double time = 0.0;
  std::string time_text;
  RowPosition position;
  LinkFiles links;
  std::string image;
};

struct SeriesManifest {
  std::string path;  // as read_series_manifest was given it
  SeriesKind kind = SeriesKind::LinkFiles;
  std::vector<SeriesRow> rows;  // at least one, times strictly increasing
};

// Why a manifest could not be read (or written): each kind built by its constructor with its
// data, every row's kind with the row's position, as the pairs reader's errors are.
class SeriesError {
 public:
  // The manifest did not open.
  struct OpenFailure {
    OsError os_error;
    friend bool operator==(const OpenFailure&, const OpenFailure&) = default;
  };
  // The reader's own errors: a failed read, a row of another field count, a field that is not
  // UTF-8, a column the header lacks or names twice.
  struct Reader {
    ReaderError error;
    friend bool operator==(const Reader&, const Reader&) = default;
  };
  // The header names neither kind's columns, or names both (`mixed`).
  struct HeaderKind {
    bool mixed;
    HeaderColumns header;
    friend bool operator==(const HeaderKind&, const HeaderKind&) = default;
  };
  // A header and no snapshot.
  struct NoSnapshots {
    friend bool operator==(const NoSnapshots&, const NoSnapshots&) = default;
  };
  // The Time field is not a decimal number, or one no double holds (`out_of_range`).
  struct BadTime {
    RowPosition position;
    std::uint64_t field;  // 0-based
    Excerpt text;
    bool out_of_range;
    friend bool operator==(const BadTime&, const BadTime&) = default;
  };
  // The time is not after the time of the row before: equal to it (`repeated`), or earlier.
  struct TimeNotAfter {
    RowPosition position;
    std::uint64_t field;
    Excerpt text;
    Excerpt previous;
    std::uint64_t previous_line;
    bool repeated;
    friend bool operator==(const TimeNotAfter&, const TimeNotAfter&) = default;
  };
  // The file a row names (`file`, resolved) is not there, or is a directory.
  struct MissingFile {
    RowPosition position;
    std::uint64_t field;
    std::string_view column;  // a literal: "GatewayFile", ..., "Image"
    std::string file;
    OsError os_error;
    friend bool operator==(const MissingFile&, const MissingFile&) = default;
  };
  // Writing a manifest failed at `step`; NotRegularFile stands where the path names a device,
  // a FIFO, a directory or a symbolic link, which a writer never replaces.
  enum class Step : unsigned char { Create, Write, Rename, NotRegularFile };
  struct WriteFailure {
    Step step;
    OsError os_error;
    friend bool operator==(const WriteFailure&, const WriteFailure&) = default;
  };
  using Detail = std::variant<OpenFailure, Reader, HeaderKind, NoSnapshots, BadTime, TimeNotAfter,
                              MissingFile, WriteFailure>;

  static SeriesError open_failure(std::string path, OsError os_error) {
    return {std::move(path), OpenFailure{os_error}};
  }
  static SeriesError reader(std::string path, ReaderError error) {
    return {std::move(path), Reader{std::move(error)}};
  }
  static SeriesError neither_kind(std::string path, HeaderColumns header) {
    return {std::move(path), HeaderKind{false, std::move(header)}};
  }
  static SeriesError mixed_kinds(std::string path, HeaderColumns header) {
    return {std::move(path), HeaderKind{true, std::move(header)}};
  }
  static SeriesError no_snapshots(std::string path) { return {std::move(path), NoSnapshots{}}; }
  static SeriesError bad_time(std::string path, RowPosition at, std::uint64_t field, Excerpt text,
                              bool out_of_range) {
    return {std::move(path), BadTime{at, field, std::move(text), out_of_range}};
  }
  static SeriesError time_not_after(std::string path, RowPosition at, std::uint64_t field,
                                    Excerpt text, Excerpt previous, std::uint64_t previous_line,
                                    bool repeated) {
    return {std::move(path),
            TimeNotAfter{at, field, std::move(text), std::move(previous), previous_line, repeated}};
  }
  static SeriesError missing_file(std::string path, RowPosition at, std::uint64_t field,
                                  std::string_view column, std::string file, OsError os_error) {
    return {std::move(path), MissingFile{at, field, column, std::move(file), os_error}};
  }
  static SeriesError write_failure(std::string path, Step step, OsError os_error) {
    return {std::move(path), WriteFailure{step, os_error}};
  }

  // The manifest's path.
  const std::string& path() const noexcept { return path_; }
  const Detail& detail() const noexcept { return detail_; }
  friend bool operator==(const SeriesError&, const SeriesError&) = default;

 private:
  SeriesError(std::string path, Detail detail)
      : path_(std::move(path)), detail_(std::move(detail)) {}
  std::string path_;
  Detail detail_;
};

// One line a user can act on: "Error Parsing Series Manifest.: " and, for a row, the manifest,
// line, byte, record and column (counted from 1) with the field's text, as the pairs' are.
std::string describe(const SeriesError& error);

// Reads the manifest at `path` whole: its kind, and every row with its time and its files
// resolved, each file checked to exist. The first error in file order is returned. Throws
// std::bad_alloc only.
Expected<SeriesManifest, SeriesError> read_series_manifest(const std::string& path);

// A row of a manifest of images to write: the time as it is to appear, and the image's path as
// it is to appear (relative to the manifest's folder, say).
struct SeriesImageEntry {
  std::string_view time_text;
  std::string_view image;
};

// Writes a `Time,Image` manifest at `path`: to a temporary file beside it, then renamed over
// it, so a failed write leaves `path` as it was and no temporary file behind. A path that
// names anything but a regular file (a device, a FIFO, a directory, a symbolic link) is left
// alone (Step::NotRegularFile). REQUIRES: every time_text is a time as read_series_manifest
// reads them.
Expected<void, SeriesError> write_image_manifest(const std::string& path,
                                                 std::span<const SeriesImageEntry> rows);

}  // namespace orvane
