/*
 * Turns a reader's error into text for a person, and builds the excerpts and column messages that
 * such errors carry. describe() chooses its opening words by kind, adds the place, then the
 * details of whichever alternative the error holds; a read failure returns early, with the path
 * and the system's reason but no place. The append_ helpers write to the end of the caller's
 * string, so the text reads in the order of the calls. A column message is recognised later by its
 * first word, so writing and matching share the same constants.
 */
#include "loading/reader_error.h"

#include "orvane/text.h"

#include <algorithm>
#include <utility>

#include "common/utf8.h"

namespace orvane {

namespace {

// The two column messages' first words; describe() explains each against the header.
constexpr std::string_view kMissing = "missing";
constexpr std::string_view kDuplicate = "duplicate";

// `what` must stay at the front, because append_header_columns() tells the cases apart with
// starts_with(). For "missing" and "Range" the result is: missing field `Range`.
std::string column_message(std::string_view what, std::string_view column) {
  std::string message(what);
  message += " field `";
  message += column;
  message += '`';
  return message;
}

void append_excerpt(std::string& out, const Excerpt& excerpt) {
  append_quoted_form(out, excerpt.head);
  // The count is the size of the whole text, not of the part left out.
  if (excerpt.cut()) out += "... (" + std::to_string(excerpt.size) + " bytes)";
}

// `column 3 "Range"`: the 0-based index counted from 1, and the header's name when known.
void append_column(std::string& out, std::uint64_t field_index,
                   const std::optional<Excerpt>& name) {
  out += "column " + std::to_string(field_index + 1);
  if (name) {
    out += ' ';
    append_excerpt(out, *name);
  }
}

// What the header on its line says about a column error: which name it lacks or repeats, or
// that it is not UTF-8 text, then the names it has.
void append_header_columns(std::string& out, std::string_view message,
                           const HeaderColumns& header) {
  out += ": the header on line " + std::to_string(header.line);
  if (message.starts_with(kMissing)) {
    out += " lacks it";
  } else if (message.starts_with(kDuplicate)) {
    out += " names it more than once";
  } else {
    out += " is not UTF-8 text, so rows are read by position (Source, Dest, Range)";
  }
  out += "; its " + std::to_string(header.count) +
         (header.count == 1 ? " column is " : " columns are ");
  for (std::size_t i = 0; i < header.names.size(); ++i) {
    if (i > 0) out += ", ";
    append_excerpt(out, header.names[i]);
  }
  // The count may exceed the names kept, so the dots mark a list that stops early.
  if (header.count > header.names.size()) out += ", ...";
}

}  // namespace

Excerpt Excerpt::of(std::string_view text) {
  std::size_t keep = std::min(text.size(), kMaxBytes);
  // A character that the cut would split is left out whole: back off over continuation
  // bytes to their lead byte. Stray continuation bytes are no character and stay.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t lead = keep;
  // A UTF-8 character has at most three continuation bytes, hence the limit of three steps. When
  // the whole text fits, lead equals its size and the first test stops the loop before a read past
  // the end.
  while (lead < text.size() && lead > 0 && keep - lead < 3 && (byte(lead) & 0xC0) == 0x80)
    --lead;
  // With keep = 10 and a three-byte character at bytes 8 to 10, lead goes from 10 to 8, finds the
  // lead byte there, and keep becomes 8.
  if (lead < keep && byte(lead) >= 0xC0) keep = lead;
  return Excerpt{std::string(text.substr(0, keep)), text.size()};
}

ReaderErrorKind ReaderError::kind() const noexcept {
  // The cases follow the order of the alternatives in detail_, so reordering those means changing
  // these numbers. Number and column errors both fall through to DecodingError.
  switch (detail_.index()) {
    case 0:
      return ReaderErrorKind::ReadFailure;
    case 1:
      return ReaderErrorKind::InvalidText;
    case 2:
      return ReaderErrorKind::FieldCountMismatch;
  }
  return ReaderErrorKind::DecodingError;
}

std::string missing_field_message(std::string_view column) {
  return column_message(kMissing, column);
}

std::string duplicate_field_message(std::string_view column) {
  return column_message(kDuplicate, column);
}

std::string describe_place(std::string_view path, const RowPosition& at) {
  std::string text;
  append_quoted_form(text, path);
  text += " at line " + std::to_string(at.line);
  text += ", byte " + std::to_string(at.byte);
  text += ", record " + std::to_string(at.record);
  return text;
}

std::string describe(const ReaderError& error, std::string_view path) {
  std::string text;
  switch (error.kind()) {
    case ReaderErrorKind::ReadFailure:
      text = "read failure in ";
      append_quoted_form(text, path);
      // The get cannot throw here: kind() gives ReadFailure only for the alternative at index 0.
      return text + ": " + describe(std::get<ReaderError::ReadFailure>(error.detail()).os_error);
    case ReaderErrorKind::InvalidText:
      text = "invalid text in ";
      break;
    case ReaderErrorKind::FieldCountMismatch:
      text = "field-count mismatch in ";
      break;
    case ReaderErrorKind::DecodingError:
      text = "decoding error in ";
      break;
  }
  text += describe_place(path, error.position());
  text += ": ";
  if (const auto* invalid = std::get_if<ReaderError::InvalidText>(&error.detail())) {
    append_column(text, invalid->field_index, invalid->column);
    text += " is not valid UTF-8 after its first " + std::to_string(invalid->valid_up_to) +
            (invalid->valid_up_to == 1 ? " byte: " : " bytes: ");
    append_excerpt(text, invalid->text);
  } else if (const auto* count = std::get_if<ReaderError::FieldCountMismatch>(&error.detail())) {
    text += "expected " + std::to_string(count->expected_fields) +
            (count->expected_fields == 1 ? " field" : " fields") + " as in the header, found " +
            std::to_string(count->found_fields);
  } else if (const auto* number = std::get_if<ReaderError::NumberDecodingError>(&error.detail())) {
    append_column(text, number->field_index, number->column);
    text += ": ";
    text += number_error_message(number->number);
    // An empty field has no text to quote, so its message ends here.
    if (number->number != NumberError::Empty) {
      text += ": ";
      append_excerpt(text, number->text);
    }
  } else {
    const auto& column = std::get<ReaderError::ColumnDecodingError>(error.detail());
    text += column.message;
    append_header_columns(text, column.message, column.header);
  }
  return text;
}

}  // namespace orvane
