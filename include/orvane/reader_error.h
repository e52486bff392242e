#pragma once
// The link-file reader's errors: four kinds, each a value with its own named constructor, and
// describe(), the one place that turns them into the line a user reads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/os_error.h"

namespace orvane {

// Why a Range field is not a number.
enum class NumberError : unsigned char {
  Empty,    // "cannot parse float from empty string"
  Invalid,  // "invalid float literal"
};

// The message a user sees for `error`, byte for byte.
std::string_view number_error_message(NumberError error) noexcept;

// Where a row began: the byte offset in the file (a leading byte-order mark counts), 1 plus the
// LF bytes read before it, and the number of rows read before it (the header is record 0).
struct RowPosition {
  std::uint64_t byte = 0;
  std::uint64_t line = 1;
  std::uint64_t record = 0;
  friend bool operator==(const RowPosition&, const RowPosition&) = default;
};

// The first bytes of a text from a link file (a field, a column name), kept for a diagnostic:
// at most kMaxBytes, cut before a character that would not fit whole, and the text's full size.
struct Excerpt {
  static constexpr std::size_t kMaxBytes = 48;
  std::string head;
  std::uint64_t size = 0;

  static Excerpt of(std::string_view text);
  bool cut() const noexcept { return size > head.size(); }
  friend bool operator==(const Excerpt&, const Excerpt&) = default;
};

// The header row as a diagnostic shows it: its line, its column count and the names of its
// first columns (at most kListed, each an excerpt).
struct HeaderColumns {
  static constexpr std::size_t kListed = 12;
  std::uint64_t line = 1;
  std::uint64_t count = 0;
  std::vector<Excerpt> names;
  friend bool operator==(const HeaderColumns&, const HeaderColumns&) = default;
};

enum class ReaderErrorKind : unsigned char {
  ReadFailure,
  InvalidText,
  FieldCountMismatch,
  DecodingError,
};

// A reader error: one of four kinds, each built by its own constructor with exactly its data.
// Every kind but ReadFailure carries the position of its row.
class ReaderError {
 public:
  struct ReadFailure {
    OsError os_error;
    friend bool operator==(const ReadFailure&, const ReadFailure&) = default;
  };
  // `column` is the header's name for the field, when the reader kept it (see
  // the reader's named columns); `text` is the field itself.
  struct InvalidText {
    std::uint64_t field_index;
    std::uint64_t valid_up_to;  // bytes of the field before the ill-formed sequence
    std::optional<Excerpt> column;
    Excerpt text;
    friend bool operator==(const InvalidText&, const InvalidText&) = default;
  };
  struct FieldCountMismatch {
    std::uint64_t expected_fields;
    std::uint64_t found_fields;
    friend bool operator==(const FieldCountMismatch&, const FieldCountMismatch&) = default;
  };
  // A decoding error of the Range field's number.
  struct NumberDecodingError {
    std::uint64_t field_index;
    NumberError number;
    Excerpt column;  // "Range", or the third column's name when rows are read by position
    Excerpt text;
    friend bool operator==(const NumberDecodingError&, const NumberDecodingError&) = default;
  };
  // A decoding error the header decides for every row, e.g. "missing field `Dest`".
  struct ColumnDecodingError {
    std::string message;
    HeaderColumns header;
    friend bool operator==(const ColumnDecodingError&, const ColumnDecodingError&) = default;
  };
  using Detail = std::variant<ReadFailure, InvalidText, FieldCountMismatch, NumberDecodingError,
                              ColumnDecodingError>;

  static ReaderError read_failure(OsError os_error) { return {{}, ReadFailure{os_error}}; }
  static ReaderError invalid_text(RowPosition at, std::uint64_t field_index,
                                  std::uint64_t valid_up_to, std::optional<Excerpt> column,
                                  Excerpt text) {
    return {at, InvalidText{field_index, valid_up_to, std::move(column), std::move(text)}};
  }
  static ReaderError field_count_mismatch(RowPosition at, std::uint64_t expected_fields,
                                          std::uint64_t found_fields) {
    return {at, FieldCountMismatch{expected_fields, found_fields}};
  }
  static ReaderError number_error(RowPosition at, std::uint64_t field_index, NumberError number,
                                  Excerpt column, Excerpt text) {
    return {at, NumberDecodingError{field_index, number, std::move(column), std::move(text)}};
  }
  static ReaderError column_error(RowPosition at, std::string message, HeaderColumns header) {
    return {at, ColumnDecodingError{std::move(message), std::move(header)}};
  }

  ReaderErrorKind kind() const noexcept;
  // REQUIRES: kind() != ReadFailure.
  const RowPosition& position() const noexcept { return position_; }
  const Detail& detail() const noexcept { return detail_; }

  friend bool operator==(const ReaderError&, const ReaderError&) = default;

 private:
  ReaderError(RowPosition position, Detail detail)
      : position_(position), detail_(std::move(detail)) {}

  RowPosition position_;
  Detail detail_;
};

// `"path" at line L, byte B, record R`: where a row is, with the path quoted on one line so a
// hostile file name cannot forge or break a diagnostic.
std::string describe_place(std::string_view path, const RowPosition& at);

// One line a user can act on: the error's kind, the file's path, the row's line, byte and
// record, and the data the error carries. Columns are counted from 1, as spreadsheets do, and
// texts from the file are quoted with their bytes escaped and cut.
std::string describe(const ReaderError& error, std::string_view path);

// The messages of the two column errors the header decides for every row, "missing field
// `Dest`" and "duplicate field `Dest`"; describe() tells them apart by their first word.
std::string missing_field_message(std::string_view column);
std::string duplicate_field_message(std::string_view column);

}  // namespace orvane
