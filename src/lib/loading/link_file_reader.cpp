/*
 * Turns the rows that the splitter hands out into DataRows, reporting bad input through error_ and
 * an Outcome. The first call for rows runs start(), which reads the header and fixes which field
 * index serves as source, dest and range; each later row is split, checked against that plan and
 * decoded. Fields kept by index are read back from the splitter, while those beyond them pass
 * through FarFields as they end. A read failure, the end of the data or a refused header finishes
 * the reader for good, but a bad row does not, so reading can go on after it.
 */
#include "loading/link_file_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/utf8.h"

#include "common/os_io.h"

namespace orvane {

// The order matters: a header name is tried against these in turn, the first missing one is the
// one reported, and FarFields keeps its columns by the same positions.
const LinkFileReader::ColumnPlan::Column LinkFileReader::ColumnPlan::kColumns[3] = {
    {&ColumnNames::source, &ColumnPlan::source},
    {&ColumnNames::dest, &ColumnPlan::dest},
    {&ColumnNames::range, &ColumnPlan::range},
};

// Walks the header's columns as every row will: the first duplicate ends the walk, and a Range
// column after it is never converted.
class LinkFileReader::HeaderWalk final : public csv::FieldSink {
 public:
  explicit HeaderWalk(const ColumnNames& columns) noexcept : columns_(columns) {}

  // Receives every header field, since the splitter keeps none by index yet. The text check stands
  // before the early return, so names after a duplicate are still checked. With source named "a",
  // the header "a,b,a" sets source to 0, then fails at index 2 and leaves source at 0.
  void take(std::size_t index, csv::FieldSpan, std::string_view name) override {
    text = text && is_valid_utf8(name);
    if (index < kNamedColumns) names.push_back(Excerpt::of(name));
    if (!by_name.failure.empty()) return;
    for (const ColumnPlan::Column& named : ColumnPlan::kColumns) {
      const std::string_view wanted = columns_.*named.name;
      // An empty wanted name means the column is not asked for, so an empty header field matches
      // nothing.
      if (wanted.empty() || wanted != name) continue;
      std::size_t& member = by_name.*named.index;
      if (member != ColumnPlan::kNone) {
        by_name.failure = duplicate_field_message(name);
      } else {
        member = index;
      }
      return;
    }
  }

  bool text = true;            // every name is UTF-8 text
  ColumnPlan by_name;          // as far as the first duplicate
  std::vector<Excerpt> names;  // the first kNamedColumns, for a field's errors

 private:
  const ColumnNames& columns_;
};

// With 11 header fields, first_ is 8 and fields 8 to 10 are far. With 5, first_ and fields_ are
// both 5, so a surplus sixth field only clears invalid_.
void LinkFileReader::FarFields::follow(const ColumnPlan& plan, std::size_t fields) noexcept {
  for (std::size_t k = 0; k < 3; ++k)
    columns_[k] = plan.*ColumnPlan::kColumns[k].index;
  first_ = std::min(fields, csv::RowSplitter::kNearFields);
  fields_ = fields;
}

void LinkFileReader::FarFields::take(std::size_t index, csv::FieldSpan span,
                                     std::string_view text) {
  if (index == first_) invalid_.reset();  // a new row's far fields begin
  // Past the header's count the row is refused on its count alone, so nothing is kept.
  if (index >= fields_) return;
  // The span is kept rather than the text: a refill later in the same row may move the bytes, but
  // offsets from the row's start still hold.
  for (std::size_t k = 0; k < 3; ++k) {
    if (columns_[k] == index) spans_[k] = span;
  }
  // Fields end in order, so the one kept is the row's first invalid far field. Its excerpt is
  // taken now, while the text is still valid.
  if (!invalid_) {
    const std::size_t valid = utf8_valid_prefix(text);
    if (valid != text.size()) invalid_ = Invalid{index, valid, Excerpt::of(text)};
  }
}

// REQUIRES: index is one of the columns given to follow(), as nothing else ends the search.
csv::FieldSpan LinkFileReader::FarFields::column(std::size_t index) const noexcept {
  std::size_t k = 0;
  while (columns_[k] != index)
    ++k;
  return spans_[k];
}

Expected<LinkFileReader, OsError> LinkFileReader::open(const std::string& path) {
  return open(path, Options{});
}

Expected<LinkFileReader, OsError> LinkFileReader::open(const std::string& path,
                                                       const Options& options) {
  const int fd = open_path(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(OsError{errno});
  return LinkFileReader(fd, path, options);
}

LinkFileReader::LinkFileReader(int fd, std::string path, const Options& options)
    : path_(std::move(path)),
      splitter_(fd, options.buffer_size, options.block_pass),
      columns_(options.columns) {}

LinkFileReader::LinkFileReader(int fd, std::string path, std::size_t buffer_size)
    : LinkFileReader(fd, std::move(path), Options{.buffer_size = buffer_size}) {}

LinkFileReader::~LinkFileReader() = default;

LinkFileReader::LinkFileReader(LinkFileReader&& other) noexcept = default;

// The header counts both as a record and as an exact row, so it cancels out: 1000 records with 10
// split exactly leave 990 for the block pass.
LinkFileReader::Stats LinkFileReader::stats() const noexcept {
  const csv::RowSplitter::Stats split = splitter_.stats();
  return {records_ - split.exact_rows, split.exact_rows, split.marked_bytes,
          splitter_.buffer().capacity()};
}

LinkFileReader::Outcome LinkFileReader::fail_read() {
  error_ = ReaderError::read_failure(splitter_.buffer().failure());
  finished_ = true;
  return Outcome::Error;
}

LinkFileReader::Outcome LinkFileReader::start() {
  started_ = true;
  const RowPosition header_position = reading_position();
  // A byte-order mark counts in offsets but is skipped, and only at the very start of the file.
  if (!splitter_.skip_byte_order_mark()) return fail_read();

  // A read failure here is reported rather than taken for an empty file: a directory or a
  // failing disk should not load as a network without these links.
  HeaderWalk walk(columns_);
  const Outcome header = split_row(splitter_.next(true, walk), header_position);
  if (header != Outcome::Row) return header;
  header_fields_ = splitter_.field_count();
  // Must follow the header's split, and caps at kNearFields: of 11 fields, 8 are kept by index and
  // 3 go to far_.
  splitter_.keep_by_index(header_fields_);
  column_names_ = std::move(walk.names);

  if (!walk.text && columns_.by_position_unless_text) {
    plan_by_position();
  } else {
    plan_ = std::move(walk.by_name);
    // A duplicate found by the walk takes precedence over any missing column.
    for (const ColumnPlan::Column& named : ColumnPlan::kColumns) {
      if (!plan_.failure.empty()) break;
      const std::string_view wanted = columns_.*named.name;
      if (plan_.*named.index == ColumnPlan::kNone && !wanted.empty())
        plan_.failure = missing_field_message(wanted);
    }
    if (!plan_.failure.empty()) plan_.header = header_columns(splitter_.first_line());
  }
  // Otherwise the failure stays in the plan, and decode_row() reports it for each row that passes
  // the earlier checks.
  if (!plan_.failure.empty() && columns_.refuse_at_header) {
    row_position_ = header_position;
    finished_ = true;
    return fail_columns();
  }
  far_.follow(plan_, header_fields_);
  return Outcome::Row;
}

void LinkFileReader::plan_by_position() {
  // Source, dest, range, further fields ignored.
  plan_ = ColumnPlan{};
  // Five fields give columns 0, 1 and 2; two give "invalid length 2". The configured names play no
  // part, so range is converted even if none was named.
  if (header_fields_ >= 3) {
    plan_.source = 0;
    plan_.dest = 1;
    plan_.range = 2;
  } else {
    plan_.failure = "invalid length " + std::to_string(header_fields_) +
                    ", expected struct DataRow with 3 elements";
    plan_.header = header_columns(splitter_.first_line());
  }
}

HeaderColumns LinkFileReader::header_columns(std::uint64_t line) const {
  const std::size_t listed = std::min(column_names_.size(), HeaderColumns::kListed);
  HeaderColumns header{line, header_fields_, {}};
  header.names.assign(column_names_.begin(),
                      column_names_.begin() + static_cast<std::ptrdiff_t>(listed));
  return header;
}

// Past the names kept from the header, only a planned column's name is known, because it equals
// the configured one.
std::optional<Excerpt> LinkFileReader::column_name(std::size_t index) const {
  if (index < column_names_.size()) return column_names_[index];
  for (const ColumnPlan::Column& named : ColumnPlan::kColumns) {
    if (index == plan_.*named.index) return Excerpt::of(columns_.*named.name);
  }
  return std::nullopt;
}

// True when the data read holds no complete line after any blank ones, as with "\n\na,b"; false
// for "a,b\n".
bool LinkFileReader::may_wait() const noexcept {
  const csv::ReadBuffer& buffer = splitter_.buffer();
  if (finished_ || buffer.eof()) return false;
  const char* at = buffer.data() + buffer.head();
  const char* const end = buffer.data() + buffer.tail();
  // Line ends before a row are blank lines, which the next row skips.
  while (at != end && csv::is_line_end(*at))
    ++at;
  while (at != end && !csv::is_line_end(*at))
    ++at;
  return at == end;
}

LinkFileReader::Outcome LinkFileReader::next(DataRow& row) {
  RowPosition position;
  Outcome after;
  return next_rows(&row, &position, 1, after) == 1 ? Outcome::Row : after;
}

// Only the first row of a batch may refill, because a refill could move the bytes that earlier
// rows' texts point to. If 100 rows are asked for and 3 lie whole in the buffer, it returns 3 with
// `after` as Row, and the next call reads more. On an error or the end, the rows before it still
// count.
std::size_t LinkFileReader::next_rows(DataRow* rows, RowPosition* positions, std::size_t most,
                                      Outcome& after) {
  if (finished_) {
    after = Outcome::End;
    return 0;
  }
  if (!started_) {
    const Outcome header = start();
    if (header != Outcome::Row) {
      after = header;
      return 0;
    }
  }
  std::size_t n = 0;
  while (n < most) {
    // Taken before the split, which moves the splitter past the row.
    const RowPosition position = reading_position();
    const csv::RowSplitter::Scan scan = splitter_.next(n == 0, far_);
    // Cannot happen at n == 0, where refilling is allowed, so a call always makes progress. The
    // row was not consumed and is split again by the next call.
    if (scan == csv::RowSplitter::Scan::Stop) {
      after = Outcome::Row;
      return n;
    }
    after = split_row(scan, position);
    if (after != Outcome::Row) return n;
    after = decode_row(rows[n]);
    if (after != Outcome::Row) return n;
    positions[n++] = row_position_;
  }
  return n;
}

LinkFileReader::Outcome LinkFileReader::split_row(csv::RowSplitter::Scan scan,
                                                  RowPosition position) {
  switch (scan) {
    case csv::RowSplitter::Scan::Failed:
      return fail_read();
    case csv::RowSplitter::Scan::End:
      finished_ = true;
      return Outcome::End;
    case csv::RowSplitter::Scan::Stop:  // never passed here: see next_rows
    case csv::RowSplitter::Scan::Row:
      break;
  }
  row_position_ = position;
  ++records_;
  return Outcome::Row;
}

// The order of checks decides which error a row with several gets: field count, near text, far
// text, range, then the plan's failure.
LinkFileReader::Outcome LinkFileReader::decode_row(DataRow& row) {
  const std::size_t fields = splitter_.field_count();
  // Equal counts also ensure that every planned index exists in this row.
  if (fields != header_fields_) return fail_field_count();
  // Near fields come before far ones, whose check was made as they ended.
  const std::size_t near = splitter_.kept_by_index();
  // The flag may come from a neighbouring row in the same 64-byte block, so the fields may still
  // prove to be ASCII.
  if (splitter_.maybe_not_ascii()) {
    for (std::size_t i = 0; i < near; ++i) {
      const std::string_view text = splitter_.field(i);
      const std::size_t valid = utf8_valid_prefix(text);
      if (valid != text.size()) return fail_invalid_text(i, valid);
    }
  }
  if (fields > near && far_.invalid()) return fail_far_invalid_text();
  // Without a range column, row.range keeps the caller's value.
  if (plan_.range != ColumnPlan::kNone) {
    const Expected<HopRange, NumberError> range = parse_range(column(plan_.range));
    if (!range) return fail_number(range.error());
    row.range = *range;
  }
  if (!plan_.failure.empty()) return fail_columns();
  row.source = column(plan_.source);
  row.dest = plan_.dest == ColumnPlan::kNone ? std::string_view{} : column(plan_.dest);
  return Outcome::Row;
}

LinkFileReader::Outcome LinkFileReader::fail_field_count() {
  error_ =
      ReaderError::field_count_mismatch(row_position_, header_fields_, splitter_.field_count());
  return Outcome::Error;
}

LinkFileReader::Outcome LinkFileReader::fail_invalid_text(std::size_t index, std::size_t valid) {
  error_ = ReaderError::invalid_text(row_position_, index, valid, column_name(index),
                                     Excerpt::of(column(index)));
  return Outcome::Error;
}

// Uses the excerpt saved by take(), since spans are kept for planned columns only.
LinkFileReader::Outcome LinkFileReader::fail_far_invalid_text() {
  const FarFields::Invalid& invalid = *far_.invalid();
  error_ = ReaderError::invalid_text(row_position_, invalid.index, invalid.valid,
                                     column_name(invalid.index), invalid.text);
  return Outcome::Error;
}

// A planned range column has a name in either branch of column_name(), so the dereference holds.
LinkFileReader::Outcome LinkFileReader::fail_number(NumberError number) {
  error_ = ReaderError::number_error(row_position_, plan_.range, number, *column_name(plan_.range),
                                     Excerpt::of(column(plan_.range)));
  return Outcome::Error;
}

LinkFileReader::Outcome LinkFileReader::fail_columns() {
  error_ = ReaderError::column_error(row_position_, plan_.failure, plan_.header);
  return Outcome::Error;
}

}  // namespace orvane
