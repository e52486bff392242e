#pragma once
// Link files: comma-separated tables with a header row naming "Source", "Dest" and "Range"; and,
// by the same rules, query pairs, whose header names "Start" and "Goal" and no number.
// The reader works out from the header which field is which, then checks each data row (field
// count, then UTF-8, then decoding) and hands out rows without copying field bytes out of its
// buffer. Splitting rows is csv::RowSplitter's; errors and their text are reader_error.h's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "common/os_io.h"
#include "loading/csv/read_buffer.h"
#include "loading/csv/row_splitter.h"
#include "loading/range_number.h"
#include "loading/reader_error.h"

namespace orvane {

// One decoded data row. The texts view the reader's buffer and stay valid only until the next
// call of LinkFileReader::next; the loader copies what it keeps. A file of query pairs fills
// `source` with the Start and `dest` with the Goal, and leaves `range` alone.
struct DataRow {
  std::string_view source;
  std::string_view dest;
  HopRange range;  // value() is the Range as a double
};

// The header names a file's rows are read by, in the order of DataRow's members. The views are
// of static storage.
struct ColumnNames {
  std::string_view source;
  std::string_view dest;   // empty: the rows carry one name
  std::string_view range;  // empty: the rows carry no number
  // A header that is not UTF-8 text makes the rows read by position (the link files' old rule);
  // without it the header is matched by name whatever its other columns hold.
  bool by_position_unless_text;
  // A header without the columns is refused at the header itself, rows or none after it; the
  // link files' rule reports it at the first data row, so a file of a header alone loads.
  bool refuse_at_header = false;

  static constexpr ColumnNames link_file() noexcept { return {"Source", "Dest", "Range", true}; }
  static constexpr ColumnNames query_pairs() noexcept { return {"Start", "Goal", {}, false, true}; }
};

class LinkFileReader {
 public:
  static constexpr std::size_t kDefaultBufferSize = std::size_t{1} << 20;
  // Diagnostics name a field's column by the header's name for the first this many columns,
  // by number alone after them: a header of millions of columns costs no more memory.
  static constexpr std::size_t kNamedColumns = 256;

  // How a reader is built; the defaults are the program's.
  struct Options {
    // The first read size; the buffer grows only to hold the longest row.
    std::size_t buffer_size = kDefaultBufferSize;
    // With false, every row goes through the byte-at-a-time splitter instead of the block pass,
    // so that tests, fuzzing and benchmarks can check that both give the same outcomes.
    bool block_pass = true;
    // What the header must name.
    ColumnNames columns = ColumnNames::link_file();
  };

  // What reading took so far, for tests and benchmarks. Counting it costs the block pass
  // nothing: block_rows is worked out from the rows read and those split exactly.
  struct Stats {
    std::uint64_t block_rows = 0;    // rows split by the block pass
    std::uint64_t exact_rows = 0;    // rows split byte at a time, the header among them
    std::uint64_t marked_bytes = 0;  // bytes the block pass marked, counted each time
    std::size_t buffer_bytes = 0;    // the read buffer's size now, padding aside
  };

  // Called after each read(2) that brought bytes in, with those bytes and the count read from
  // the file so far: once a buffer refill (about kDefaultBufferSize bytes), never once a row.
  using ReadHook = csv::ReadBuffer::ReadHook;

  // Opens `path` for reading. Nothing is read yet, so any file that opens is accepted here.
  static Expected<LinkFileReader, OsError> open(const std::string& path);
  static Expected<LinkFileReader, OsError> open(const std::string& path, const Options& options);

  // Takes ownership of `fd` (closed by the destructor). `path` is used in diagnostics only.
  LinkFileReader(int fd, std::string path, const Options& options);
  // The same with the default options but for the first read size.
  LinkFileReader(int fd, std::string path, std::size_t buffer_size = kDefaultBufferSize);
  ~LinkFileReader();
  LinkFileReader(LinkFileReader&& other) noexcept;
  LinkFileReader& operator=(LinkFileReader&&) = delete;
  LinkFileReader(const LinkFileReader&) = delete;
  LinkFileReader& operator=(const LinkFileReader&) = delete;

  enum class Outcome : unsigned char { Row, Error, End };

  // Reads the header row on the first call, then the next data row. On Row, `row` is filled
  // (its texts valid until the next call); on Error, error() describes it. Once End has been
  // returned, or after a read failure, every later call returns End.
  Outcome next(DataRow& row);

  // Up to `most` data rows, for callers that look ahead: rows[i] begins at positions[i], and
  // the texts of all of them stay valid until the next call of next or next_rows (the buffer
  // is refilled only before the first). Returns how many rows were read; `after` tells why the
  // run ended: Row when more may follow, Error when the row after them failed (as next()
  // would report it), End at the end of the rows.
  std::size_t next_rows(DataRow* rows, RowPosition* positions, std::size_t most, Outcome& after);

  // REQUIRES: the last next() returned Error, or the last next_rows() ended on Error.
  const ReaderError& error() const noexcept { return *error_; }

  // Whether the next call of next() may have to wait for a read: no line end follows a byte of
  // a row in the bytes read but not yet taken, and the file has not ended. On a pipe, a caller
  // that answers rows as they come finishes what it holds before such a call. A quoted field
  // holding a line end can make this false while the row still needs more bytes.
  bool may_wait() const noexcept;
  // The fields that hold the columns asked for (as the header names them; ColumnPlan::kNone
  // for a column not asked for), for the diagnostics of a caller that finds a row's names wrong.
  std::size_t source_field() const noexcept { return plan_.source; }
  std::size_t dest_field() const noexcept { return plan_.dest; }

  // The position at which the last row handed out (or failed) began.
  RowPosition position() const noexcept { return row_position_; }
  // The position at which the row being read, the one after the last handed out, begins.
  RowPosition reading_position() const noexcept {
    return RowPosition{splitter_.next_offset(), splitter_.next_line(), records_};
  }

  const std::string& path() const noexcept { return path_; }
  // The file's size in bytes when it is a regular file (a hint: it may still change), else 0.
  std::uint64_t file_size() const noexcept { return splitter_.buffer().file_size(); }

  Stats stats() const noexcept;

  // Reports each read to `hook` from now on; `context` must outlive the reading.
  void on_read(ReadHook hook, void* context) noexcept { splitter_.on_read(hook, context); }

 private:
  // Worked out from the header row once, so that a data row is decoded without comparing
  // names: which field fills which member, and the error that every row of the file meets in
  // column order once its Range field (if any comes first) has converted.
  struct ColumnPlan {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t source = kNone;
    std::size_t dest = kNone;
    std::size_t range = kNone;  // kNone also when a duplicate column stands before it
    std::string failure;        // "duplicate field `Dest`", "missing field `Range`", ...
    HeaderColumns header;       // with a failure: the header as its diagnostic lists it

    // The columns by the header's name and the member each fills, in the order a header that
    // lacks several reports them, which is also the order rows are read in by position.
    struct Column {
      std::string_view ColumnNames::*name;
      std::size_t ColumnPlan::*index;
    };
    static const Column kColumns[3];
  };

  // The header row's fields, taken one at a time so that its width costs no memory.
  class HeaderWalk;

  // The fields of a data row past those the splitter keeps by index: the plan's columns are
  // kept, and the first field that is not UTF-8 is noted as it ends.
  class FarFields final : public csv::FieldSink {
   public:
    // The first far field that is not UTF-8: the InvalidText of the row's error, but for the
    // column's name, which the reader adds.
    struct Invalid {
      std::size_t index;
      std::size_t valid;
      Excerpt text;
    };

    // Keeps the plan's columns from now on, for rows of `fields` fields at most.
    void follow(const ColumnPlan& plan, std::size_t fields) noexcept;
    void take(std::size_t index, csv::FieldSpan span, std::string_view text) override;
    // REQUIRES: `index` is one of the plan's columns, past the near ones, in the last row split.
    csv::FieldSpan column(std::size_t index) const noexcept;
    // REQUIRES: the last row split had far fields.
    const std::optional<Invalid>& invalid() const noexcept { return invalid_; }

   private:
    std::size_t columns_[3] = {ColumnPlan::kNone, ColumnPlan::kNone, ColumnPlan::kNone};
    std::size_t first_ = 0;   // the first far field's index
    std::size_t fields_ = 0;  // past this many the row is refused on its count alone
    csv::FieldSpan spans_[3] = {};
    std::optional<Invalid> invalid_;
  };

  // Reads the header row (after a byte-order mark) and works out plan_. Returns Row when data
  // rows may follow, else End or the read failure's Error. Runs once a file, so it is kept out
  // of the per-row path that inlines next().
  [[gnu::cold, gnu::noinline]] Outcome start();
  // The plan of a header that is not UTF-8 text: rows are read by position.
  void plan_by_position();
  // Checks and decodes the row just split: field count, then UTF-8, then the column plan.
  Outcome decode_row(DataRow& row);
  // The bookkeeping of a row scanned from `position`: Row when one is ready, else the End or
  // read failure to report. REQUIRES: scan != Stop.
  Outcome split_row(csv::RowSplitter::Scan scan, RowPosition position);
  // Set error_ and return Error; fail_read also ends the reading. Out of line and cold: the
  // error's construction and what a diagnostic shows (texts, names) would otherwise swell the
  // loader's loop, into which decode_row inlines, until the Range's conversion no longer does
  // (4% more instructions on a whole run of the M network with g++ 12).
  [[gnu::cold, gnu::noinline]] Outcome fail_read();
  [[gnu::cold, gnu::noinline]] Outcome fail_field_count();
  [[gnu::cold, gnu::noinline]] Outcome fail_invalid_text(std::size_t index, std::size_t valid);
  [[gnu::cold, gnu::noinline]] Outcome fail_far_invalid_text();
  [[gnu::cold, gnu::noinline]] Outcome fail_number(NumberError number);
  [[gnu::cold, gnu::noinline]] Outcome fail_columns();
  // The header on `line` as a column error lists it. REQUIRES: the header has been read.
  HeaderColumns header_columns(std::uint64_t line) const;
  // The header's name for field `index`, if it is one of the first kNamedColumns or the
  // Source, Dest or Range column.
  std::optional<Excerpt> column_name(std::size_t index) const;
  // The field of the plan's column `index` in the last data row split.
  // REQUIRES: index < kNearFields, or index is one of the plan's columns.
  std::string_view column(std::size_t index) const noexcept {
    if (index < csv::RowSplitter::kNearFields) return splitter_.field(index);
    return splitter_.text(far_.column(index));
  }

  std::string path_;
  csv::RowSplitter splitter_;
  std::optional<ReaderError> error_;
  RowPosition row_position_;
  std::uint64_t records_ = 0;
  std::size_t header_fields_ = 0;
  std::vector<Excerpt> column_names_;  // the first kNamedColumns names, for a field's errors
  ColumnPlan plan_;
  FarFields far_;
  bool started_ = false;
  bool finished_ = false;  // End or a read failure was reported: only End from now on
  // Last, so that the fields the row loop reads keep their places.
  ColumnNames columns_;
};

}  // namespace orvane
