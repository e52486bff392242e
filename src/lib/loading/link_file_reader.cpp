#include "loading/link_file_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/utf8.h"

namespace orvane {

namespace {

using csv::is_line_end;
using csv::kBlockBytes;
using csv::kByteOrderMark;
using csv::kCarriageReturn;
using csv::kDelimiter;
using csv::kLineFeed;
using csv::kQuote;

// Block scans read a whole block from any byte of the data.
static_assert(ReadBuffer::kPadding >= kBlockBytes);

}  // namespace

Expected<LinkFileReader, OsError> LinkFileReader::open(const std::string& path) {
  return open(path, Options{});
}

Expected<LinkFileReader, OsError> LinkFileReader::open(const std::string& path,
                                                       const Options& options) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(OsError{errno});
  return LinkFileReader(fd, path, options);
}

LinkFileReader::LinkFileReader(int fd, std::string path, const Options& options)
    : path_(std::move(path)), buffer_(fd, options.buffer_size), block_pass_(options.block_pass) {}

LinkFileReader::LinkFileReader(int fd, std::string path, std::size_t buffer_size)
    : LinkFileReader(fd, std::move(path), Options{.buffer_size = buffer_size}) {}

LinkFileReader::~LinkFileReader() = default;

LinkFileReader::LinkFileReader(LinkFileReader&& other) noexcept = default;

LinkFileReader::Stats LinkFileReader::stats() const noexcept {
  return {records_ - exact_rows_, exact_rows_, marked_bytes_, buffer_.capacity()};
}

ReadBuffer::Fill LinkFileReader::fill_buffer() {
  // The data may move, and the last block marked may gain bytes: mark afresh when next needed.
  window_.clear();
  const ReadBuffer::Fill fill = buffer_.fill();
  if (fill == ReadBuffer::Fill::Failed) error_ = ReaderError::read_failure(buffer_.failure());
  return fill;
}

void LinkFileReader::build_window(std::size_t from) noexcept {
  window_.mark(buffer_.data(), from, buffer_.tail());
  marked_bytes_ += window_.end() - window_.begin();
  // A window mostly of flagged blocks (CR line ends, quoted fields) says the rows after it
  // will go the exact way too: mark none for a while rather than all for nothing.
  if (4 * static_cast<std::size_t>(std::popcount(window_.slow_blocks())) >= 3 * window_.blocks()) {
    block_pass_resumes_at_ = buffer_.offset(window_.end()) + kBlockPassBackOff;
  }
}

bool LinkFileReader::split_long_block_row() noexcept {
  std::size_t row = buffer_.head();  // the row's first byte, once blank lines are passed
  // Members in locals: the stores to near_ could otherwise alias them.
  const char* const data = buffer_.data();
  const std::size_t limit = near_limit_;
  std::uint64_t lines = lines_;
  for (;;) {
    const std::size_t window = window_.begin();
    const std::size_t blocks = window_.blocks();
    const std::uint64_t slow = window_.slow_blocks();
    const std::size_t first = (row - window) / kBlockBytes;
    std::size_t k = first;
    std::size_t block = window + k * kBlockBytes;
    if ((slow >> k & 1) != 0) return false;
    std::uint64_t bits = window_.ends(k) & (~std::uint64_t{0} << (row - block));
    std::size_t count = 0;
    std::size_t begin = 0;  // of the field, from the row's first byte
    for (;;) {
      while (bits == 0) {
        if (++k == blocks) break;
        if ((slow >> k & 1) != 0) return false;
        block += kBlockBytes;
        bits = window_.ends(k);
      }
      if (bits == 0) break;  // the row goes on past the window
      const std::size_t mark = block + static_cast<std::size_t>(std::countr_zero(bits));
      bits &= bits - 1;
      const std::size_t end = mark - row;
      if (data[mark] == kLineFeed) {
        ++lines;
        if (end == 0) {  // a blank line: LFs between rows are passed over
          row = mark + 1;
          continue;
        }
        if (count == limit) return false;
        near_[count] = {begin, end};
        // The row ended inside unflagged blocks: first..k, all in the window.
        field_count_ = count + 1;
        far_invalid_.reset();
        row_data_ = data + row;
        const std::uint64_t high = window_.high_blocks();  // mostly none at all
        row_maybe_not_ascii_ = high != 0 && ((high >> first) << (63 - (k - first))) != 0;
        first_line_ = lines - 1;
        lines_ = lines;
        buffer_.set_head(mark + 1);
        return true;
      }
      if (count == limit) return false;  // a wide row: its far fields need the exact path
      near_[count++] = {begin, end};
      begin = end + 1;
    }
    // Mark a window that starts with the row, once, when the data goes on past this one.
    const std::size_t head = buffer_.head();
    if (window_.end() == buffer_.tail() || window == head - head % kBlockBytes) return false;
    row = head;
    lines = lines_;
    build_window(row);
  }
}

[[gnu::always_inline]] inline bool LinkFileReader::split_block_row() noexcept {
  const std::size_t row = buffer_.head();
  if (!window_.holds(row)) {
    if (near_limit_ == 0 || row >= buffer_.tail() || buffer_.offset(row) < block_pass_resumes_at_)
      return false;
    build_window(row);
  }
  // The marks of the 64 bytes from the row's first: most rows end within them, so their fields
  // are found with no branch on block edges.
  const std::size_t at = row - window_.begin();
  const std::size_t k = at / kBlockBytes;
  const std::size_t offset = at % kBlockBytes;
  std::uint64_t bits = (window_.ends(k) >> offset) | ((window_.ends(k + 1) << 1) << (63 - offset));
  const char* const bytes = buffer_.data() + row;
  const std::size_t limit = near_limit_;
  std::size_t count = 0;
  std::size_t begin = 0;  // of the field, from the row's first byte
  while (bits != 0) {
    const auto end = static_cast<std::size_t>(std::countr_zero(bits));
    bits &= bits - 1;
    if (bytes[end] == kLineFeed) {
      if (end == 0) break;  // a blank line first
      // Blocks k and, when the row reaches it, k + 1.
      const std::uint64_t spanned = 1 | (offset + end) / kBlockBytes << 1;
      if ((window_.slow_blocks() >> k & spanned) != 0 || count == limit) return false;
      near_[count] = {begin, end};
      field_count_ = count + 1;
      far_invalid_.reset();
      row_data_ = bytes;
      const std::uint64_t high = window_.high_blocks();  // mostly none at all
      row_maybe_not_ascii_ = high != 0 && (high >> k & spanned) != 0;
      first_line_ = lines_++;
      buffer_.set_head(row + end + 1);
      return true;
    }
    if (count == limit) return false;  // a wide row: its far fields need the exact path
    near_[count++] = {begin, end};
    begin = end + 1;
  }
  return split_long_block_row();
}

inline LinkFileReader::Scan LinkFileReader::scan_row(bool may_refill) {
  if (block_pass_ && split_block_row()) return Scan::Row;
  return scan_exactly(may_refill);
}

LinkFileReader::Scan LinkFileReader::scan_exactly(bool may_refill) {
  field_count_ = 0;
  far_invalid_.reset();
  // Giving up leaves the row unread: only blank lines and the line count moved, and a quoted
  // field (whose bytes move) is never begun without may_refill. At the end of the file
  // fill_buffer() no longer touches the buffer, so it needs no permission.
  const std::size_t row_head = buffer_.head();
  const std::uint64_t row_lines = lines_;
  const auto give_up = [&] {
    buffer_.set_head(row_head);
    lines_ = row_lines;
    return Scan::Stop;
  };
  // Between rows: line-end runs are consumed at once, so blank lines never pile up in the
  // buffer.
  for (;;) {
    const char* data = buffer_.data();
    std::size_t head = buffer_.head();
    const std::size_t tail = buffer_.tail();
    for (; head < tail && is_line_end(data[head]); ++head) {
      if (data[head] == kLineFeed) ++lines_;
    }
    buffer_.set_head(head);
    if (head < tail) break;
    if (!may_refill && !buffer_.eof()) return give_up();
    const ReadBuffer::Fill fill = fill_buffer();
    if (fill == ReadBuffer::Fill::Eof) return Scan::End;
    if (fill == ReadBuffer::Fill::Failed) return Scan::Failed;
  }
  first_line_ = lines_;

  // The row starts at head_ and stays there while it is read: offsets are taken from head_, so
  // a fill that moves or grows the buffer only needs `base` and `avail` reloaded, and the scan
  // resumes where it stopped instead of starting the row again.
  enum class State : unsigned char { FieldStart, Unquoted, Quoted, ClosingQuote, RowEnded };
  State state = State::FieldStart;
  char* base = buffer_.data() + buffer_.head();
  std::size_t avail = buffer_.tail() - buffer_.head();
  std::size_t p = 0;            // read cursor
  std::size_t field_begin = 0;  // the current field's first byte (after an opening quote)
  std::size_t write = 0;        // end of the current field's bytes so far; write <= p
  bool high = false;            // a block marked held a byte of 0x80 or above
  bool quoted = false;  // quoted fields are moved about and not seen whole: validate the row

  // Ends the current field at `end` on the structural byte `byte`, which p has passed: a
  // delimiter starts the next field at p, a line end ends the row. In FieldStart,
  // field_begin == write == p always.
  const auto end_field = [&](std::size_t end, char byte) {
    add_field(field_begin, end);
    if (byte == kDelimiter) {
      field_begin = write = p;
      state = State::FieldStart;
      return;
    }
    if (byte == kLineFeed) ++lines_;
    state = State::RowEnded;
  };
  // The delimiters, line ends and quotes of the 64 bytes from `block`, none past the data.
  const auto stops = [&](std::size_t block) {
    const csv::BlockMarks marks = csv::mark_block(base + block);
    high = high || marks.high;
    return (marks.ends | marks.slow) & csv::first_bytes(avail - block);
  };

  while (state != State::RowEnded) {
    if (p == avail) {
      // Out of data in the middle of a row, in any state: read more, or let the end of the
      // file end the field (a quoted field still open there is no error).
      if (!may_refill && !buffer_.eof()) return give_up();
      const ReadBuffer::Fill fill = fill_buffer();
      if (fill == ReadBuffer::Fill::Failed) return Scan::Failed;
      base = buffer_.data() + buffer_.head();
      avail = buffer_.tail() - buffer_.head();
      if (fill == ReadBuffer::Fill::Eof) {
        add_field(field_begin, write);
        break;
      }
    }
    switch (state) {
      case State::FieldStart: {
        const char byte = base[p];
        if (byte == kQuote) {
          if (!may_refill) return give_up();
          field_begin = write = ++p;
          state = State::Quoted;
          quoted = true;
          continue;
        }
        if (byte == kDelimiter || is_line_end(byte)) {
          ++p;
          end_field(field_begin, byte);
          continue;
        }
        state = State::Unquoted;
        [[fallthrough]];
      }
      case State::Unquoted: {
        if (write == p) {
          // The common case: plain fields, left where they are. One block of marks may end
          // several fields, so a short row costs a block or two.
          std::size_t block = p;
          std::uint64_t marks = stops(block);
          for (;;) {
            while (marks == 0 && (block += kBlockBytes) < avail)
              marks = stops(block);
            if (marks == 0) {
              p = write = avail;  // the field goes on past the data read so far
              break;
            }
            const std::size_t stop = block + static_cast<std::size_t>(std::countr_zero(marks));
            marks &= marks - 1;
            if (base[stop] == kQuote) continue;  // inside an unquoted field, an ordinary byte
            p = stop + 1;
            end_field(stop, base[stop]);
            // An empty next field, or a row end right after the delimiter, is the next mark;
            // only a row end, an opening quote or the end of the data leaves this loop.
            if (state == State::RowEnded || p == avail || base[p] == kQuote) break;
            state = State::Unquoted;
          }
          continue;
        }
        // After a closing quote: the rest of the field moves down to join the quoted part.
        std::size_t stop = avail;
        for (std::size_t block = p; stop == avail && block < avail; block += kBlockBytes) {
          for (std::uint64_t marks = stops(block); marks != 0; marks &= marks - 1) {
            const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(marks));
            if (base[at] != kQuote) {
              stop = at;
              break;
            }
          }
        }
        std::memmove(base + write, base + p, stop - p);
        write += stop - p;
        p = stop;
        if (p < avail) {
          ++p;
          end_field(write, base[stop]);
        }
        continue;
      }
      case State::Quoted: {
        const void* quote = std::memchr(base + p, kQuote, avail - p);
        const std::size_t stop =
            quote != nullptr ? static_cast<std::size_t>(static_cast<const char*>(quote) - base)
                             : avail;
        lines_ += static_cast<std::uint64_t>(std::count(base + p, base + stop, kLineFeed));
        if (write != p) std::memmove(base + write, base + p, stop - p);
        write += stop - p;
        p = stop;
        if (p < avail) {
          ++p;
          state = State::ClosingQuote;
        }
        continue;
      }
      case State::ClosingQuote: {
        const char byte = base[p];
        if (byte == kQuote) {  // a doubled quote stands for one
          base[write++] = kQuote;
          ++p;
          state = State::Quoted;
        } else if (byte == kDelimiter || is_line_end(byte)) {
          ++p;
          end_field(write, byte);
        } else {
          // Bytes after the closing quote join the field: ab quoted then cd reads abcd.
          state = State::Unquoted;
        }
        continue;
      }
      case State::RowEnded:
        break;
    }
  }

  row_data_ = base;
  row_maybe_not_ascii_ = quoted || high;
  buffer_.set_head(buffer_.head() + p);
  ++exact_rows_;
  return Scan::Row;
}

LinkFileReader::Outcome LinkFileReader::fail_read() {
  finished_ = true;
  return Outcome::Error;
}

LinkFileReader::Outcome LinkFileReader::start() {
  started_ = true;
  const RowPosition header_position = reading_position();
  // A byte-order mark counts in offsets but is skipped, and only at the very start of the file.
  while (buffer_.tail() - buffer_.head() < kByteOrderMark.size()) {
    const ReadBuffer::Fill fill = fill_buffer();
    if (fill == ReadBuffer::Fill::Failed) return fail_read();
    if (fill == ReadBuffer::Fill::Eof) break;
  }
  const std::string_view start(buffer_.data() + buffer_.head(), buffer_.tail() - buffer_.head());
  if (start.starts_with(kByteOrderMark)) {
    buffer_.set_head(buffer_.head() + kByteOrderMark.size());
  }

  // A read failure here is reported rather than taken for an empty file: a directory or a
  // failing disk should not load as a network without these links.
  reading_header_ = true;
  header_walk_ = HeaderWalk{};
  const Outcome header = split_row(scan_row(true), header_position);
  reading_header_ = false;
  if (header != Outcome::Row) return header;
  header_fields_ = field_count_;
  near_limit_ = std::min(header_fields_, kNearFields);
  column_names_ = std::move(header_walk_.names);

  if (!header_walk_.text) {
    // Rows are decoded by position: source, dest, range, further fields ignored.
    plan_ = ColumnPlan{};
    if (header_fields_ >= 3) {
      plan_.source = 0;
      plan_.dest = 1;
      plan_.range = 2;
    } else {
      plan_.failure = "invalid length " + std::to_string(header_fields_) +
                      ", expected struct DataRow with 3 elements";
      plan_.header = header_columns(first_line_);
    }
    return Outcome::Row;
  }
  plan_ = std::move(header_walk_.by_name);
  if (plan_.failure.empty()) {
    if (plan_.source == ColumnPlan::kNone) {
      plan_.failure = missing_field_message("Source");
    } else if (plan_.dest == ColumnPlan::kNone) {
      plan_.failure = missing_field_message("Dest");
    } else if (plan_.range == ColumnPlan::kNone) {
      plan_.failure = missing_field_message("Range");
    }
  }
  if (!plan_.failure.empty()) plan_.header = header_columns(first_line_);
  return Outcome::Row;
}

HeaderColumns LinkFileReader::header_columns(std::uint64_t line) const {
  const std::size_t listed = std::min(column_names_.size(), HeaderColumns::kListed);
  HeaderColumns header{line, header_fields_, {}};
  header.names.assign(column_names_.begin(),
                      column_names_.begin() + static_cast<std::ptrdiff_t>(listed));
  return header;
}

std::optional<Excerpt> LinkFileReader::column_name(std::size_t index) const {
  if (index < column_names_.size()) return column_names_[index];
  if (index == plan_.source) return Excerpt::of("Source");
  if (index == plan_.dest) return Excerpt::of("Dest");
  if (index == plan_.range) return Excerpt::of("Range");
  return std::nullopt;
}

void LinkFileReader::add_far_field(std::size_t index, FieldSpan span) {
  // The row's bytes start at head_ while it is split, and a field's bytes are final once it
  // ends.
  const std::string_view text(buffer_.data() + buffer_.head() + span.begin, span.end - span.begin);
  if (every_field_ != nullptr) {
    every_field_->push_back(span);
  } else if (reading_header_) {
    HeaderWalk& walk = header_walk_;
    walk.text = walk.text && is_valid_utf8(text);
    if (index < kNamedColumns) walk.names.push_back(Excerpt::of(text));
    // Walk the columns as every row will: the first duplicate ends the walk, and a Range
    // column after it is never converted.
    ColumnPlan& plan = walk.by_name;
    std::size_t* member = text == "Source"  ? &plan.source
                          : text == "Dest"  ? &plan.dest
                          : text == "Range" ? &plan.range
                                            : nullptr;
    if (member == nullptr || !plan.failure.empty()) return;
    if (*member != ColumnPlan::kNone) {
      plan.failure = duplicate_field_message(text);
    } else {
      *member = index;
    }
  } else if (index < header_fields_) {
    // Past header_fields_ the row is refused on its count alone, so nothing is kept.
    const std::size_t columns[] = {plan_.source, plan_.dest, plan_.range};
    for (std::size_t k = 0; k < 3; ++k) {
      if (columns[k] == index) far_columns_[k] = span;
    }
    if (!far_invalid_) {
      const std::size_t valid = utf8_valid_prefix(text);
      if (valid != text.size()) {
        far_invalid_ =
            ReaderError::InvalidText{index, valid, column_name(index), Excerpt::of(text)};
      }
    }
  }
}

std::string_view LinkFileReader::column(std::size_t index) const noexcept {
  if (index < kNearFields) return span_text(near_[index]);
  const std::size_t columns[] = {plan_.source, plan_.dest, plan_.range};
  std::size_t k = 0;
  while (columns[k] != index)
    ++k;
  return span_text(far_columns_[k]);
}

LinkFileReader::Outcome LinkFileReader::next(DataRow& row) {
  RowPosition position;
  Outcome after;
  return next_rows(&row, &position, 1, after) == 1 ? Outcome::Row : after;
}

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
    const RowPosition position = reading_position();
    const Scan scan = scan_row(n == 0);
    if (scan == Scan::Stop) {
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

LinkFileReader::Outcome LinkFileReader::split_row(Scan scan, RowPosition position) {
  switch (scan) {
    case Scan::Failed:
      return fail_read();
    case Scan::End:
      finished_ = true;
      return Outcome::End;
    case Scan::Stop:  // never passed here: see next_rows
    case Scan::Row:
      break;
  }
  row_position_ = position;
  ++records_;
  return Outcome::Row;
}

LinkFileReader::Outcome LinkFileReader::decode_row(DataRow& row) {
  if (field_count_ != header_fields_) {
    error_ = ReaderError::field_count_mismatch(row_position_, header_fields_, field_count_);
    return Outcome::Error;
  }
  // Near fields come before far ones, whose check was made as they ended.
  if (row_maybe_not_ascii_) {
    for (std::size_t i = 0; i < near_limit_; ++i) {
      const std::string_view text = span_text(near_[i]);
      const std::size_t valid = utf8_valid_prefix(text);
      if (valid != text.size()) return fail_invalid_text(i, valid);
    }
  }
  if (far_invalid_) {
    error_ = ReaderError::invalid_text(row_position_, far_invalid_->field_index,
                                       far_invalid_->valid_up_to, std::move(far_invalid_->column),
                                       std::move(far_invalid_->text));
    return Outcome::Error;
  }
  if (plan_.range != ColumnPlan::kNone) {
    const Expected<HopRange, NumberError> range = parse_range(column(plan_.range));
    if (!range) return fail_number(range.error());
    row.range = *range;
  }
  if (!plan_.failure.empty()) return fail_columns();
  row.source = column(plan_.source);
  row.dest = column(plan_.dest);
  return Outcome::Row;
}

LinkFileReader::Outcome LinkFileReader::fail_invalid_text(std::size_t index, std::size_t valid) {
  error_ = ReaderError::invalid_text(row_position_, index, valid, column_name(index),
                                     Excerpt::of(column(index)));
  return Outcome::Error;
}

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
