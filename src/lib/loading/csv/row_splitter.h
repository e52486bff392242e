#pragma once
// Rows of a link file split into fields, without copying a byte out of the read buffer: a plain
// row (no quote, no CR, whole in the data read, few fields) by the block pass, from a window of
// structural marks; every other row by the exact splitter, a state machine over the same marks
// that also unquotes fields in place and reads more data in the middle of a row.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "loading/csv/read_buffer.h"
#include "loading/csv/structural_index.h"

namespace orvane::csv {

// A field's bytes, as offsets from its row's first byte.
struct FieldSpan {
  std::size_t begin;
  std::size_t end;
};

// Takes the fields that a splitter does not keep by index, each as it ends, so that a row (or
// header) of any width costs no memory beyond its bytes.
class FieldSink {
 public:
  // Field `index` of the row being split (counted from 0) ended: `text` is its bytes, final
  // now and valid until the splitter's next refill; `span` is where they lie in the row.
  virtual void take(std::size_t index, FieldSpan span, std::string_view text) = 0;

 protected:
  ~FieldSink() = default;
};

class RowSplitter {
 public:
  // The most fields kept by index: a row that fits is handed out whole.
  static constexpr std::size_t kNearFields = 8;

  // Stop: the row would need a refill (or holds a quote, which is unquoted in place) while
  // refilling was not allowed; nothing was consumed.
  enum class Scan : unsigned char { Row, End, Failed, Stop };

  // What the splitting took, for tests and benchmarks.
  struct Stats {
    std::uint64_t exact_rows = 0;    // rows the exact splitter split
    std::uint64_t marked_bytes = 0;  // bytes the block pass marked, counted each time
  };

  // Reads `fd` (owned) through a buffer of `buffer_size` bytes at first. Without `block_pass`
  // every row is split exactly, so that both ways can be compared on any input.
  RowSplitter(int fd, std::size_t buffer_size, bool block_pass);
  RowSplitter(RowSplitter&&) noexcept = default;
  RowSplitter& operator=(RowSplitter&&) = delete;
  RowSplitter(const RowSplitter&) = delete;
  RowSplitter& operator=(const RowSplitter&) = delete;

  // Fields kept by index from the next row on (at most kNearFields); the others, and every
  // field before the first call (a header), go to the sink given to next().
  void keep_by_index(std::size_t fields) noexcept { near_limit_ = std::min(fields, kNearFields); }
  std::size_t kept_by_index() const noexcept { return near_limit_; }

  // Skips a byte-order mark at the very start of the file. False on a read failure.
  bool skip_byte_order_mark();

  // Splits the next row into its fields, skipping blank lines first. Row: the row's fields
  // are at hand below. End: no row is left. Failed: a read failed (buffer().failure()).
  // Without `may_refill` the buffer is left as it is, so texts handed out before stay valid;
  // Stop then says the row needs more data than was read.
  Scan next(bool may_refill, FieldSink& far);

  // The last row split: its field count, and the texts of the fields kept by index, or of a
  // span the sink was given. Valid until the next call of next().
  std::size_t field_count() const noexcept { return field_count_; }
  // REQUIRES: index < min(field_count(), kept_by_index()).
  std::string_view field(std::size_t index) const noexcept { return text(near_[index]); }
  std::string_view text(FieldSpan span) const noexcept {
    return {row_data_ + span.begin, span.end - span.begin};
  }
  // False when every field kept by index is ASCII and needs no UTF-8 validation.
  bool maybe_not_ascii() const noexcept { return row_maybe_not_ascii_; }
  // The line of the row's first byte, after the blank lines before it.
  std::uint64_t first_line() const noexcept { return first_line_; }

  // Where the next row's reading begins: its file offset, and 1 plus the LFs before it.
  std::uint64_t next_offset() const noexcept { return buffer_.offset(buffer_.head()); }
  std::uint64_t next_line() const noexcept { return lines_; }

  const ReadBuffer& buffer() const noexcept { return buffer_; }
  // Reports each read to `hook` from now on; `context` must outlive the reading.
  void on_read(ReadBuffer::ReadHook hook, void* context) noexcept {
    buffer_.on_read(hook, context);
  }
  Stats stats() const noexcept { return {exact_rows_, marked_bytes_}; }

 private:
  struct Cursor;

  // After a window mostly of flagged blocks, no window is marked for this many bytes.
  static constexpr std::uint64_t kBackOffBytes = 16 * StructuralWindow::kBlocks * kBlockBytes;

  // buffer_.fill(), which may move the data: the window is marked afresh when next needed.
  ReadBuffer::Fill refill();

  // The block pass: splits the next row from the window's marks alone when it lies in blocks
  // without quotes or CR, ends with an LF inside the data read and has at most near_limit_
  // fields. Returns false for every other row, which it leaves unread for scan_exactly().
  bool split_block_row() noexcept;
  // The block pass for the rows it does not find whole in the 64 bytes from their start: blank
  // lines first, rows of 64 bytes or more, rows that reach the window's end. Out of line, so
  // that split_block_row() inlines into the caller's loop without its register saves.
  [[gnu::noinline]] bool split_long_block_row() noexcept;
  // The one step both block splits end a row with: the last field `last` (offsets from byte
  // `row`) after `count` kept ones, the window's blocks the row lies in, the line count after
  // its LF.
  void finish_block_row(std::size_t row, std::size_t count, FieldSpan last,
                        std::uint64_t spanned_blocks, std::uint64_t lines) noexcept;
  // Marks a window from byte `from`, and backs off when the window says the rows after it will
  // go the exact way.
  void mark_window(std::size_t from) noexcept;

  // The exact splitter, for any row. Out of line for the same reason as split_long_block_row.
  [[gnu::noinline]] Scan scan_exactly(bool may_refill, FieldSink& far);
  // Consumes the line ends before a row. Row when a row begins at the buffer's head.
  Scan skip_line_ends(bool may_refill);
  // One function per state of the exact splitter, each leaving the cursor in the next state.
  // field_start returns false to give up on a quote that may not be unquoted in place.
  bool field_start(Cursor& c, bool may_refill, FieldSink& far);
  void unquoted(Cursor& c, FieldSink& far);
  void quoted(Cursor& c);
  void closing_quote(Cursor& c, FieldSink& far);
  // Unquoted fields left where they are, the common case.
  void plain_fields(Cursor& c, FieldSink& far);
  // The rest of a field after its closing quote, moved down to join the quoted part.
  void after_closing_quote(Cursor& c, FieldSink& far);
  // Ends the current field at `end` on the structural byte `byte`, which the cursor has passed.
  void end_field(Cursor& c, std::size_t end, char byte, FieldSink& far);
  // The delimiters, line ends and quotes of the 64 bytes from `block`, none past the data.
  // Forced inline: left to the inliner it was pushed out of scan_exactly by unrelated changes
  // twice, and the exact pass then ran 6% and 18% more instructions; forced, 0.4% more than at
  // the inliner's best.
  [[gnu::always_inline]] std::uint64_t stops(Cursor& c, std::size_t block) noexcept;

  // Called as each field of the row being split ends, with offsets from the buffer's head. The
  // common case, a near field of a data row, is inline; the rest is out of line.
  void add_field(std::size_t begin, std::size_t end, FieldSink& far) {
    const std::size_t index = field_count_++;
    if (index < near_limit_) {
      near_[index] = {begin, end};
    } else {
      add_far_field(index, {begin, end}, far);
    }
  }
  [[gnu::noinline]] void add_far_field(std::size_t index, FieldSpan span, FieldSink& far);

  // Bytes from the buffer's head on are the row being read.
  ReadBuffer buffer_;
  StructuralWindow window_;
  bool block_pass_;
  std::uint64_t block_pass_resumes_at_ = 0;  // a file offset; see kBackOffBytes
  std::uint64_t lines_ = 1;
  std::uint64_t first_line_ = 1;
  // The last row split: its bytes (unquoted in place), its field count and the fields kept.
  const char* row_data_ = nullptr;
  bool row_maybe_not_ascii_ = false;
  std::size_t field_count_ = 0;
  std::size_t near_limit_ = 0;
  FieldSpan near_[kNearFields] = {};
  std::uint64_t exact_rows_ = 0;
  std::uint64_t marked_bytes_ = 0;
};

[[gnu::always_inline]] inline RowSplitter::Scan RowSplitter::next(bool may_refill, FieldSink& far) {
  if (block_pass_ && split_block_row()) return Scan::Row;
  return scan_exactly(may_refill, far);
}

[[gnu::always_inline]] inline void RowSplitter::finish_block_row(std::size_t row, std::size_t count,
                                                                 FieldSpan last,
                                                                 std::uint64_t spanned_blocks,
                                                                 std::uint64_t lines) noexcept {
  near_[count] = last;
  field_count_ = count + 1;
  row_data_ = buffer_.data() + row;
  const std::uint64_t high = window_.high_blocks();  // mostly none at all
  row_maybe_not_ascii_ = high != 0 && (high & spanned_blocks) != 0;
  first_line_ = lines - 1;
  lines_ = lines;
  buffer_.set_head(row + last.end + 1);
}

[[gnu::always_inline]] inline bool RowSplitter::split_block_row() noexcept {
  const std::size_t row = buffer_.head();
  if (!window_.holds(row)) {
    if (near_limit_ == 0 || row >= buffer_.tail() || buffer_.offset(row) < block_pass_resumes_at_)
      return false;
    mark_window(row);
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
      const std::uint64_t spanned =
          (std::uint64_t{1} | std::uint64_t{(offset + end) >= kBlockBytes} << 1) << k;
      if ((window_.slow_blocks() & spanned) != 0 || count == limit) return false;
      finish_block_row(row, count, {begin, end}, spanned, lines_ + 1);
      return true;
    }
    if (count == limit) return false;  // a wide row: its far fields need the exact path
    near_[count++] = {begin, end};
    begin = end + 1;
  }
  return split_long_block_row();
}

}  // namespace orvane::csv
