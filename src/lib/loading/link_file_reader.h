#pragma once
// Link files: comma-separated tables with a header row naming "Source", "Dest" and "Range".
// The reader splits rows by a five-state machine (quoted fields may hold commas, CR and LF),
// or, for plain rows, from marks of commas and LFs made 64 bytes at a time; it checks each data
// row (field count, then UTF-8, then decoding) and hands out one row at a time without copying
// field bytes out of its buffer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/expected.h"
#include "common/os_io.h"
#include "loading/csv/read_buffer.h"
#include "loading/csv/structural_index.h"
#include "loading/range_number.h"
#include "loading/reader_error.h"

namespace orvane {

// One decoded data row. The texts view the reader's buffer and stay valid only until the next
// call of LinkFileReader::next; the loader copies what it keeps.
struct DataRow {
  std::string_view source;
  std::string_view dest;
  HopRange range;  // value() is the Range as a double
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
  };

  // What reading took so far, for tests and benchmarks. Counting it costs the block pass
  // nothing: block_rows is worked out from the rows read and those split exactly.
  struct Stats {
    std::uint64_t block_rows = 0;    // rows split by the block pass
    std::uint64_t exact_rows = 0;    // rows split byte at a time, the header among them
    std::uint64_t marked_bytes = 0;  // bytes the block pass marked, counted each time
    std::size_t buffer_bytes = 0;    // the read buffer's size now, padding aside
  };

  // Called after each read(2) that brought bytes in, with the bytes read from the file so far:
  // once a buffer refill (about kDefaultBufferSize bytes), never once a row.
  using ReadHook = ReadBuffer::ReadHook;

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

  // The position at which the last row handed out (or failed) began.
  RowPosition position() const noexcept { return row_position_; }
  // The position at which the row being read, the one after the last handed out, begins.
  RowPosition reading_position() const noexcept {
    return RowPosition{buffer_.offset(buffer_.head()), lines_, records_};
  }

  const std::string& path() const noexcept { return path_; }
  // The file's size in bytes when it is a regular file (a hint: it may still change), else 0.
  std::uint64_t file_size() const noexcept { return buffer_.file_size(); }

  Stats stats() const noexcept;

  // Reports each read to `hook` from now on; `context` must outlive the reading.
  void on_read(ReadHook hook, void* context) noexcept { buffer_.on_read(hook, context); }

 private:
  friend struct LinkFileReaderProbe;  // white-box checks in tests/link_file_reader_test.cpp

  // A field's bytes, as offsets from the start of the row in the buffer.
  struct FieldSpan {
    std::size_t begin;
    std::size_t end;
  };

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
  };

  // The header row, read a field at a time so that its width costs no memory: whether every
  // name is text, and the column plan by name as far as its first duplicate.
  struct HeaderWalk {
    bool text = true;
    ColumnPlan by_name;
    std::vector<Excerpt> names;  // the first kNamedColumns, for a field's errors
  };

  // Fields of a data row are kept by index up to kNearFields; past that only the plan's
  // columns are kept, and the others are checked for UTF-8 as they end, so that a row (or
  // header) of any width costs no memory beyond its bytes.
  static constexpr std::size_t kNearFields = 8;

  // Stop: the row would need a refill (or holds a quote, which is unquoted in place) while
  // refilling was not allowed; nothing was consumed.
  enum class Scan : unsigned char { Row, End, Failed, Stop };

  // Reads the header row (after a byte-order mark) and works out plan_. Returns Row when data
  // rows may follow, else End or the read failure's Error. Runs once a file, so it is kept out
  // of the per-row path that inlines next().
  [[gnu::cold, gnu::noinline]] Outcome start();
  // Checks and decodes the row just split: field count, then UTF-8, then the column plan.
  Outcome decode_row(DataRow& row);
  Outcome fail_read();
  // Set error_ for the row just split and return Error. Out of line and cold: what a
  // diagnostic shows (texts, names) would otherwise keep decode_row from inlining into the
  // loader's loop.
  [[gnu::cold, gnu::noinline]] Outcome fail_invalid_text(std::size_t index, std::size_t valid);
  [[gnu::cold, gnu::noinline]] Outcome fail_number(NumberError number);
  [[gnu::cold, gnu::noinline]] Outcome fail_columns();
  // The header on `line` as a column error lists it. REQUIRES: the header has been read.
  HeaderColumns header_columns(std::uint64_t line) const;
  // The header's name for field `index`, if it is one of the first kNamedColumns or the
  // Source, Dest or Range column.
  std::optional<Excerpt> column_name(std::size_t index) const;
  // Splits the next row into its fields (offsets from row_data_), skipping blank lines first:
  // by the block pass when it can, else exactly. Without `may_refill` the buffer is left as it
  // is, so texts handed out before stay valid.
  Scan scan_row(bool may_refill);
  // The byte-at-a-time splitter, for any row: quotes, CR, rows that need a refill. Out of line,
  // so that the block pass inlines into the loader's loop without its register saves.
  [[gnu::noinline]] Scan scan_exactly(bool may_refill);
  // The block pass: splits the next row from the window's marks alone when it lies in blocks
  // without quotes or CR, ends with an LF inside the data read and has at most near_limit_
  // fields. Returns false for every other row, which it leaves unread for scan_exactly().
  bool split_block_row() noexcept;
  // The block pass for the rows it does not find whole in the 64 bytes from their start: blank
  // lines first, rows of 64 bytes or more, rows that reach the window's end.
  [[gnu::noinline]] bool split_long_block_row() noexcept;
  // Marks a window from byte `from`, and backs off when it says the rows after it will go the
  // exact way.
  void build_window(std::size_t from) noexcept;
  // The bookkeeping of a row scanned from `position`: Row when one is ready, else the End or
  // read failure to report. REQUIRES: scan != Stop.
  Outcome split_row(Scan scan, RowPosition position);
  // buffer_.fill(), which may move the data: the window is marked afresh when next needed, and
  // a read failure is kept in error_.
  ReadBuffer::Fill fill_buffer();
  std::string_view span_text(FieldSpan span) const noexcept {
    return {row_data_ + span.begin, span.end - span.begin};
  }
  // The field of the plan's column `index` in the last data row split.
  // REQUIRES: index < kNearFields, or index is one of the plan's columns.
  std::string_view column(std::size_t index) const noexcept;
  // Called as each field of the row being split ends, with offsets from the buffer's head. The
  // common case, a near field of a data row, is inline; the rest is out of line.
  void add_field(std::size_t begin, std::size_t end) {
    const std::size_t index = field_count_++;
    if (index < near_limit_) {
      near_[index] = {begin, end};
    } else {
      add_far_field(index, {begin, end});
    }
  }
  [[gnu::noinline]] void add_far_field(std::size_t index, FieldSpan span);

  std::string path_;
  std::optional<ReaderError> error_;
  RowPosition row_position_;
  // The row being read starts at the buffer's head.
  ReadBuffer buffer_;
  std::uint64_t lines_ = 1;
  std::uint64_t first_line_ = 1;  // the line of the last row's first byte, after blank lines
  std::uint64_t records_ = 0;
  // The last row split: its bytes (unquoted in place), its field count and the fields kept.
  const char* row_data_ = nullptr;
  bool row_maybe_not_ascii_ = false;  // else every near field is ASCII and needs no validation
  std::size_t field_count_ = 0;
  FieldSpan near_[kNearFields] = {};
  std::size_t near_limit_ = 0;     // fields kept by index: none while the header is read
  FieldSpan far_columns_[3] = {};  // the plan's source, dest and range past kNearFields
  // The first far field of the row that is not UTF-8, found as it ended.
  std::optional<ReaderError::InvalidText> far_invalid_;
  std::size_t header_fields_ = 0;
  std::vector<Excerpt> column_names_;  // the first kNamedColumns names, for a field's errors
  bool reading_header_ = false;
  HeaderWalk header_walk_;
  std::vector<FieldSpan>* every_field_ = nullptr;  // tests that check splitting collect here
  ColumnPlan plan_;
  bool started_ = false;
  bool finished_ = false;  // End or a read failure was reported: only End from now on

  // Marks of a window of the buffer for the block pass; every fill empties it, as it may move
  // the data.
  csv::StructuralWindow window_;
  // After a window mostly of flagged blocks, no window is marked before this file offset.
  static constexpr std::uint64_t kBlockPassBackOff =
      16 * csv::StructuralWindow::kBlocks * csv::kBlockBytes;
  std::uint64_t block_pass_resumes_at_ = 0;
  bool block_pass_;
  std::uint64_t exact_rows_ = 0;
  std::uint64_t marked_bytes_ = 0;
};

}  // namespace orvane
