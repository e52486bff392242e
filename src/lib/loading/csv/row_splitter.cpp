#include "loading/csv/row_splitter.h"

#include <algorithm>
#include <cstring>

namespace orvane::csv {

// Both splits read a whole block of marks from any byte of the data.
static_assert(ReadBuffer::kPadding >= kBlockBytes);

RowSplitter::RowSplitter(int fd, std::size_t buffer_size, bool block_pass)
    : buffer_(fd, buffer_size), block_pass_(block_pass) {}

ReadBuffer::Fill RowSplitter::refill() {
  // The data may move, and the last block marked may gain bytes.
  window_.clear();
  return buffer_.fill();
}

bool RowSplitter::skip_byte_order_mark() {
  while (buffer_.tail() - buffer_.head() < kByteOrderMark.size()) {
    const ReadBuffer::Fill fill = refill();
    if (fill == ReadBuffer::Fill::Failed) return false;
    if (fill == ReadBuffer::Fill::Eof) break;
  }
  const std::string_view start(buffer_.data() + buffer_.head(), buffer_.tail() - buffer_.head());
  if (start.starts_with(kByteOrderMark)) buffer_.set_head(buffer_.head() + kByteOrderMark.size());
  return true;
}

void RowSplitter::add_far_field(std::size_t index, FieldSpan span, FieldSink& far) {
  // The row's bytes start at the buffer's head while it is split, and a field's bytes are final
  // once it ends.
  far.take(index, span,
           std::string_view(buffer_.data() + buffer_.head() + span.begin, span.end - span.begin));
}

// ---- The block pass ----------------------------------------------------------------------

void RowSplitter::mark_window(std::size_t from) noexcept {
  window_.mark(buffer_.data(), from, buffer_.tail());
  marked_bytes_ += window_.end() - window_.begin();
  // A window mostly of flagged blocks (CR line ends, quoted fields) says the rows after it
  // will go the exact way too: mark none for a while rather than all for nothing.
  if (4 * static_cast<std::size_t>(std::popcount(window_.slow_blocks())) >= 3 * window_.blocks()) {
    block_pass_resumes_at_ = buffer_.offset(window_.end()) + kBackOffBytes;
  }
}

bool RowSplitter::split_long_block_row() noexcept {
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
        // The row ended inside unflagged blocks: first..k, all in the window.
        const std::uint64_t spanned = (~std::uint64_t{0} >> (63 - (k - first))) << first;
        finish_block_row(row, count, {begin, end}, spanned, lines);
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
    mark_window(row);
  }
}

// ---- The exact splitter ------------------------------------------------------------------

// Where an exact split stands. Offsets count from the row's first byte, which stays at the
// buffer's head while the row is read: a refill that moves or grows the buffer only reloads
// `base` and `avail`, and the split resumes where it stopped instead of starting the row again.
struct RowSplitter::Cursor {
  enum class State : unsigned char { FieldStart, Unquoted, Quoted, ClosingQuote, RowEnded };
  char* base;
  std::size_t avail;
  std::size_t p = 0;            // read cursor
  std::size_t field_begin = 0;  // the current field's first byte (after an opening quote)
  std::size_t write = 0;        // end of the current field's bytes so far; write <= p
  State state = State::FieldStart;
  bool high = false;    // a block marked held a byte of 0x80 or above
  bool quoted = false;  // quoted fields are moved about and not seen whole: validate the row

  // Passes the bytes up to `stop`, moving them down to join the field's bytes so far: the
  // quotes taken out of a field leave a gap between write and p. Forced inline: left to the
  // inliner, it pushed stops() out of scan_exactly.
  [[gnu::always_inline]] void keep_to(std::size_t stop) noexcept {
    if (write != p) std::memmove(base + write, base + p, stop - p);
    write += stop - p;
    p = stop;
  }
};

RowSplitter::Scan RowSplitter::scan_exactly(bool may_refill, FieldSink& far) {
  field_count_ = 0;
  // Giving up leaves the row unread: only blank lines and the line count moved, and a quoted
  // field (whose bytes move) is never begun without may_refill. At the end of the file
  // refill() no longer touches the buffer, so it needs no permission.
  const std::size_t row_head = buffer_.head();
  const std::uint64_t row_lines = lines_;
  const auto give_up = [&] {
    buffer_.set_head(row_head);
    lines_ = row_lines;
    return Scan::Stop;
  };
  if (const Scan start = skip_line_ends(may_refill); start != Scan::Row) {
    return start == Scan::Stop ? give_up() : start;
  }
  first_line_ = lines_;

  Cursor c{buffer_.data() + buffer_.head(), buffer_.tail() - buffer_.head()};
  while (c.state != Cursor::State::RowEnded) {
    if (c.p == c.avail) {
      // Out of data in the middle of a row, in any state: read more, or let the end of the
      // file end the field (a quoted field still open there is no error).
      if (!may_refill && !buffer_.eof()) return give_up();
      const ReadBuffer::Fill fill = refill();
      if (fill == ReadBuffer::Fill::Failed) return Scan::Failed;
      c.base = buffer_.data() + buffer_.head();
      c.avail = buffer_.tail() - buffer_.head();
      if (fill == ReadBuffer::Fill::Eof) {
        add_field(c.field_begin, c.write, far);
        break;
      }
    }
    switch (c.state) {
      case Cursor::State::FieldStart:
        if (!field_start(c, may_refill, far)) return give_up();
        break;
      case Cursor::State::Unquoted:
        unquoted(c, far);
        break;
      case Cursor::State::Quoted:
        quoted(c);
        break;
      case Cursor::State::ClosingQuote:
        closing_quote(c, far);
        break;
      case Cursor::State::RowEnded:
        break;
    }
  }

  row_data_ = c.base;
  row_maybe_not_ascii_ = c.quoted || c.high;
  buffer_.set_head(buffer_.head() + c.p);
  ++exact_rows_;
  return Scan::Row;
}

RowSplitter::Scan RowSplitter::skip_line_ends(bool may_refill) {
  // Line-end runs are consumed at once, so blank lines never pile up in the buffer.
  for (;;) {
    const char* data = buffer_.data();
    std::size_t head = buffer_.head();
    const std::size_t tail = buffer_.tail();
    for (; head < tail && is_line_end(data[head]); ++head) {
      if (data[head] == kLineFeed) ++lines_;
    }
    buffer_.set_head(head);
    if (head < tail) return Scan::Row;
    if (!may_refill && !buffer_.eof()) return Scan::Stop;
    const ReadBuffer::Fill fill = refill();
    if (fill == ReadBuffer::Fill::Eof) return Scan::End;
    if (fill == ReadBuffer::Fill::Failed) return Scan::Failed;
  }
}

inline bool RowSplitter::field_start(Cursor& c, bool may_refill, FieldSink& far) {
  const char byte = c.base[c.p];
  if (byte == kQuote) {
    if (!may_refill) return false;
    c.field_begin = c.write = ++c.p;
    c.state = Cursor::State::Quoted;
    c.quoted = true;
  } else if (byte == kDelimiter || is_line_end(byte)) {
    ++c.p;
    end_field(c, c.field_begin, byte, far);
  } else {
    c.state = Cursor::State::Unquoted;
    unquoted(c, far);
  }
  return true;
}

inline void RowSplitter::unquoted(Cursor& c, FieldSink& far) {
  if (c.write == c.p) {
    plain_fields(c, far);
  } else {
    after_closing_quote(c, far);
  }
}

inline void RowSplitter::quoted(Cursor& c) {
  const void* quote = std::memchr(c.base + c.p, kQuote, c.avail - c.p);
  const std::size_t stop = quote != nullptr
                               ? static_cast<std::size_t>(static_cast<const char*>(quote) - c.base)
                               : c.avail;
  lines_ += static_cast<std::uint64_t>(std::count(c.base + c.p, c.base + stop, kLineFeed));
  c.keep_to(stop);
  if (c.p < c.avail) {
    ++c.p;
    c.state = Cursor::State::ClosingQuote;
  }
}

inline void RowSplitter::closing_quote(Cursor& c, FieldSink& far) {
  const char byte = c.base[c.p];
  if (byte == kQuote) {  // a doubled quote stands for one
    c.base[c.write++] = kQuote;
    ++c.p;
    c.state = Cursor::State::Quoted;
  } else if (byte == kDelimiter || is_line_end(byte)) {
    ++c.p;
    end_field(c, c.write, byte, far);
  } else {
    // Bytes after the closing quote join the field: ab quoted then cd reads abcd.
    c.state = Cursor::State::Unquoted;
  }
}

inline void RowSplitter::plain_fields(Cursor& c, FieldSink& far) {
  // One block of marks may end several fields, so a short row costs a block or two.
  std::size_t block = c.p;
  std::uint64_t marks = stops(c, block);
  for (;;) {
    while (marks == 0 && (block += kBlockBytes) < c.avail)
      marks = stops(c, block);
    if (marks == 0) {
      c.p = c.write = c.avail;  // the field goes on past the data read so far
      return;
    }
    const std::size_t stop = block + static_cast<std::size_t>(std::countr_zero(marks));
    marks &= marks - 1;
    const char byte = c.base[stop];
    if (byte == kQuote) continue;  // inside an unquoted field, an ordinary byte
    c.p = stop + 1;
    end_field(c, stop, byte, far);
    // An empty next field, or a row end right after the delimiter, is the next mark; only a
    // row end, an opening quote or the end of the data leaves this loop.
    if (c.state == Cursor::State::RowEnded || c.p == c.avail || c.base[c.p] == kQuote) return;
    c.state = Cursor::State::Unquoted;
  }
}

inline void RowSplitter::after_closing_quote(Cursor& c, FieldSink& far) {
  std::size_t stop = c.avail;
  for (std::size_t block = c.p; stop == c.avail && block < c.avail; block += kBlockBytes) {
    for (std::uint64_t marks = stops(c, block); marks != 0; marks &= marks - 1) {
      const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(marks));
      if (c.base[at] != kQuote) {
        stop = at;
        break;
      }
    }
  }
  c.keep_to(stop);
  if (c.p < c.avail) {
    ++c.p;
    end_field(c, c.write, c.base[stop], far);
  }
}

inline void RowSplitter::end_field(Cursor& c, std::size_t end, char byte, FieldSink& far) {
  // A delimiter starts the next field at the cursor, a line end ends the row. In FieldStart,
  // field_begin == write == p always.
  add_field(c.field_begin, end, far);
  if (byte == kDelimiter) {
    c.field_begin = c.write = c.p;
    c.state = Cursor::State::FieldStart;
    return;
  }
  if (byte == kLineFeed) ++lines_;
  c.state = Cursor::State::RowEnded;
}

inline std::uint64_t RowSplitter::stops(Cursor& c, std::size_t block) noexcept {
  const MarkedBlock marked(c.base + block);
  c.high = c.high || marked.high();
  return marked.stops() & first_bytes(c.avail - block);
}

}  // namespace orvane::csv
