// Link files: arbitrary bytes are read as a file through a small buffer, so that rows, quotes
// and multi-byte characters straddle every buffer boundary, and every outcome is compared with
// a plain byte-at-a-time model of the reading rules (row splitting, positions, header, column
// walk, error order). The reader keeps being asked after an error, as nothing forbids it, so a
// fault behind the first bad row is still found.
//
// Every file is read by the block pass and by the byte-at-a-time path alone.
//
// Input: the first byte picks the buffer size, the rest is the file.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loading/link_file_reader.h"
#include "loading/range_number.h"
#include "support/fuzz_check.h"
#include "support/memory_files.h"
#include "support/reference_utf8.h"

namespace {

using orvane::LinkFileReader;
using orvane::ReaderError;
using orvane::RowPosition;
using orvane::testing::memory_file;

// Mostly tiny buffers, which put boundaries everywhere; now and then one of 64 to 8192 bytes,
// larger than most inputs, as the program's own buffer is.
std::size_t buffer_size_for(std::uint8_t choice) {
  if (choice < 0xF0) return 1 + (choice & 0x1Fu);
  return std::size_t{64} << (choice & 0x7u);
}

struct SplitRow {
  RowPosition position;
  std::vector<std::string> fields;
  std::uint64_t first_line = 1;  // the line of the row's first byte, after blank lines
};

// Splits the file into rows by the five states, one byte at a time, with the position at
// which each row's reading began (right after the byte that ended the row before it).
std::vector<SplitRow> split_rows(std::string_view file) {
  enum class State { BetweenRows, AfterComma, Unquoted, Quoted, ClosingQuote };
  std::vector<SplitRow> rows;
  State state = State::BetweenRows;
  RowPosition next_position{0, 1, 0};
  std::uint64_t lines = 1;
  std::uint64_t first_line = 1;
  std::vector<std::string> fields;
  std::string field;

  const auto end_field = [&] {
    fields.push_back(field);
    field.clear();
  };
  const auto end_row = [&](std::uint64_t next_byte) {
    rows.push_back({next_position, fields, first_line});
    fields.clear();
    next_position = RowPosition{next_byte, lines, rows.size()};
    state = State::BetweenRows;
  };

  std::size_t i = 0;
  if (file.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  for (; i < file.size(); ++i) {
    const char byte = file[i];
    if (byte == '\n') ++lines;
    const bool row_end = byte == '\n' || byte == '\r';
    if (state == State::BetweenRows && !row_end) first_line = lines;
    switch (state) {
      case State::BetweenRows:
        if (byte == ',') {
          end_field();
          state = State::AfterComma;
        } else if (byte == '"') {
          state = State::Quoted;
        } else if (!row_end) {
          field += byte;
          state = State::Unquoted;
        }
        break;
      case State::AfterComma:
        if (byte == ',') {
          end_field();
        } else if (byte == '"') {
          state = State::Quoted;
        } else if (row_end) {
          end_field();
          end_row(i + 1);
        } else {
          field += byte;
          state = State::Unquoted;
        }
        break;
      case State::Unquoted:
        if (byte == ',') {
          end_field();
          state = State::AfterComma;
        } else if (row_end) {
          end_field();
          end_row(i + 1);
        } else {
          field += byte;
        }
        break;
      case State::Quoted:
        if (byte == '"') {
          state = State::ClosingQuote;
        } else {
          field += byte;
        }
        break;
      case State::ClosingQuote:
        if (byte == ',') {
          end_field();
          state = State::AfterComma;
        } else if (byte == '"') {
          field += '"';
          state = State::Quoted;
        } else if (row_end) {
          end_field();
          end_row(i + 1);
        } else {
          field += byte;
          state = State::Unquoted;
        }
        break;
    }
  }
  if (state != State::BetweenRows) {
    end_field();
    end_row(file.size());
  }
  return rows;
}

// What one request of the reader must give.
struct ModelOutcome {
  LinkFileReader::Outcome outcome = LinkFileReader::Outcome::End;
  RowPosition position;
  std::string source;
  std::string dest;
  double range = 0.0;
  std::optional<ReaderError> error;  // kind, position and the data of that kind
};

ModelOutcome model_error(ReaderError error) {
  ModelOutcome out;
  out.outcome = LinkFileReader::Outcome::Error;
  out.position = error.position();
  out.error = std::move(error);
  return out;
}

// The header as a diagnostic shows it: the line of its first byte and its first names.
orvane::HeaderColumns header_columns(const SplitRow& header) {
  orvane::HeaderColumns columns{header.first_line, header.fields.size(), {}};
  for (std::size_t i = 0; i < std::min(header.fields.size(), orvane::HeaderColumns::kListed); ++i)
    columns.names.push_back(orvane::Excerpt::of(header.fields[i]));
  return columns;
}

// The header's name for a field, as diagnostics name it: kept for the first kNamedColumns
// columns and for Source, Dest and Range wherever they stand.
std::optional<orvane::Excerpt> column_name(const std::vector<std::string>& header,
                                           std::size_t index, bool header_is_text) {
  if (index < LinkFileReader::kNamedColumns) return orvane::Excerpt::of(header[index]);
  if (!header_is_text) return std::nullopt;
  // The columns the rows use: the first of each name, up to the first repeated one.
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& name = header[i];
    if (name != "Source" && name != "Dest" && name != "Range") continue;
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) break;
    if (i == index) return orvane::Excerpt::of(name);
    seen.push_back(name);
  }
  return std::nullopt;
}

// Decodes one data row under the header, checking in the order: field count, text, columns.
ModelOutcome model_row(const SplitRow& row, const SplitRow& header_row, bool header_is_text) {
  const std::vector<std::string>& header = header_row.fields;
  const auto decoding_message = [&](RowPosition at, std::string message) {
    return model_error(
        ReaderError::column_error(at, std::move(message), header_columns(header_row)));
  };
  const RowPosition position = row.position;
  if (row.fields.size() != header.size()) {
    return model_error(
        ReaderError::field_count_mismatch(position, header.size(), row.fields.size()));
  }
  for (std::size_t i = 0; i < row.fields.size(); ++i) {
    const std::size_t valid = orvane::testing::reference_utf8_prefix(row.fields[i]);
    if (valid != row.fields[i].size()) {
      return model_error(ReaderError::invalid_text(position, i, valid,
                                                   column_name(header, i, header_is_text),
                                                   orvane::Excerpt::of(row.fields[i])));
    }
  }

  ModelOutcome out;
  out.outcome = LinkFileReader::Outcome::Row;
  out.position = position;
  const auto convert_range = [&](std::size_t index) -> std::optional<ModelOutcome> {
    const auto number = orvane::parse_range_number(row.fields[index]);
    if (number) {
      out.range = *number;
      return std::nullopt;
    }
    return model_error(ReaderError::number_error(position, index, number.error(),
                                                 *column_name(header, index, header_is_text),
                                                 orvane::Excerpt::of(row.fields[index])));
  };

  if (!header_is_text) {
    if (row.fields.size() < 3) {
      return decoding_message(position, "invalid length " + std::to_string(row.fields.size()) +
                                            ", expected struct DataRow with 3 elements");
    }
    out.source = row.fields[0];
    out.dest = row.fields[1];
    if (auto failed = convert_range(2)) return *failed;
    return out;
  }

  bool have_source = false, have_dest = false, have_range = false;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& name = header[i];
    if (name == "Source" || name == "Dest") {
      bool& have = name == "Source" ? have_source : have_dest;
      if (have) return decoding_message(position, "duplicate field `" + name + "`");
      have = true;
      (name == "Source" ? out.source : out.dest) = row.fields[i];
    } else if (name == "Range") {
      if (have_range) return decoding_message(position, "duplicate field `Range`");
      have_range = true;
      if (auto failed = convert_range(i)) return *failed;
    }
  }
  if (!have_source) return decoding_message(position, "missing field `Source`");
  if (!have_dest) return decoding_message(position, "missing field `Dest`");
  if (!have_range) return decoding_message(position, "missing field `Range`");
  return out;
}

// Every outcome the reader must give, in order, ending with the first End.
std::vector<ModelOutcome> model_outcomes(std::string_view file) {
  const std::vector<SplitRow> rows = split_rows(file);
  std::vector<ModelOutcome> outcomes;
  if (!rows.empty()) {
    const std::vector<std::string>& header = rows[0].fields;
    bool header_is_text = true;
    for (const std::string& name : header)
      header_is_text &= orvane::testing::reference_is_utf8(name);
    for (std::size_t r = 1; r < rows.size(); ++r) {
      outcomes.push_back(model_row(rows[r], rows[0], header_is_text));
    }
  }
  outcomes.emplace_back();  // End
  return outcomes;
}

const char* outcome_name(LinkFileReader::Outcome outcome) {
  switch (outcome) {
    case LinkFileReader::Outcome::Row:
      return "Row";
    case LinkFileReader::Outcome::Error:
      return "Error";
    case LinkFileReader::Outcome::End:
      return "End";
  }
  return "an outcome outside the enumeration";
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void check_error(const ReaderError& actual, const ReaderError& expected, std::size_t call) {
  FUZZ_CHECK(actual == expected, "call %zu: %s\nwant %s", call,
             orvane::describe(actual, "fuzz.csv").c_str(),
             orvane::describe(expected, "fuzz.csv").c_str());
}

// What the reader gave for one request: a copy, since its texts live until the next one.
struct GotOutcome {
  LinkFileReader::Outcome outcome;
  RowPosition position;
  std::string source;
  std::string dest;
  double range = 0.0;
};

// Reads the whole file by next() (most == 1) or by runs of next_rows(), checking every
// outcome against `expected`; without `block_pass`, by the byte-at-a-time path alone.
void check_reader(std::string_view file, std::size_t buffer_size, std::size_t most, bool block_pass,
                  const std::vector<ModelOutcome>& expected) {
  LinkFileReader reader(
      memory_file(file), "fuzz.csv",
      LinkFileReader::Options{.buffer_size = buffer_size, .block_pass = block_pass});
  std::vector<GotOutcome> pending;  // outcomes of the last run not yet compared
  std::size_t next_pending = 0;
  const auto request = [&]() -> GotOutcome {
    if (most == 1) {
      orvane::DataRow row;
      const LinkFileReader::Outcome got = reader.next(row);
      return {got,
              got == LinkFileReader::Outcome::Error ? reader.error().position() : reader.position(),
              std::string(row.source), std::string(row.dest), row.range.value()};
    }
    if (next_pending == pending.size()) {
      pending.clear();
      next_pending = 0;
      std::vector<orvane::DataRow> rows(most);
      std::vector<RowPosition> positions(most);
      LinkFileReader::Outcome after = LinkFileReader::Outcome::End;
      const std::size_t n = reader.next_rows(rows.data(), positions.data(), most, after);
      FUZZ_CHECK(n <= most, "a run of %zu rows, asked for %zu", n, most);
      // Every text of the run is read only now, after the whole run was split.
      for (std::size_t i = 0; i < n; ++i) {
        pending.push_back({LinkFileReader::Outcome::Row, positions[i], std::string(rows[i].source),
                           std::string(rows[i].dest), rows[i].range.value()});
      }
      if (after != LinkFileReader::Outcome::Row || n == 0) {
        FUZZ_CHECK(n < most || after != LinkFileReader::Outcome::Row, "an empty run");
        pending.push_back(
            {after,
             after == LinkFileReader::Outcome::Error ? reader.error().position() : RowPosition{},
             {},
             {},
             0.0});
      }
    }
    return pending[next_pending++];
  };

  RowPosition last_position{0, 1, 0};
  for (std::size_t call = 0; call < expected.size(); ++call) {
    const ModelOutcome& want = expected[call];
    const GotOutcome got = request();
    FUZZ_CHECK(got.outcome == LinkFileReader::Outcome::Row ||
                   got.outcome == LinkFileReader::Outcome::Error ||
                   got.outcome == LinkFileReader::Outcome::End,
               "call %zu: outcome %d", call, static_cast<int>(got.outcome));
    FUZZ_CHECK(got.outcome == want.outcome,
               "call %zu (buffer %zu, runs of %zu, block pass %d): %s, want %s", call, buffer_size,
               most, block_pass, outcome_name(got.outcome), outcome_name(want.outcome));
    if (got.outcome == LinkFileReader::Outcome::End) break;

    FUZZ_CHECK(got.position.byte >= last_position.byte && got.position.line >= last_position.line &&
                   got.position.record > last_position.record && got.position.byte <= file.size(),
               "call %zu: the position went backwards or past the end", call);
    last_position = got.position;

    if (got.outcome == LinkFileReader::Outcome::Error) {
      check_error(reader.error(), *want.error, call);
      continue;
    }
    FUZZ_CHECK(got.position == want.position,
               "call %zu: row at byte %llu line %llu record %llu, want %llu %llu %llu", call,
               static_cast<unsigned long long>(got.position.byte),
               static_cast<unsigned long long>(got.position.line),
               static_cast<unsigned long long>(got.position.record),
               static_cast<unsigned long long>(want.position.byte),
               static_cast<unsigned long long>(want.position.line),
               static_cast<unsigned long long>(want.position.record));
    FUZZ_CHECK(orvane::testing::reference_is_utf8(got.source) &&
                   orvane::testing::reference_is_utf8(got.dest),
               "call %zu: a row text is not UTF-8", call);
    FUZZ_CHECK(got.source == want.source, "call %zu: source of %zu bytes, want %zu", call,
               got.source.size(), want.source.size());
    FUZZ_CHECK(got.dest == want.dest, "call %zu: dest of %zu bytes, want %zu", call,
               got.dest.size(), want.dest.size());
    FUZZ_CHECK(same_bits(got.range, want.range), "call %zu: range %a, want %a", call, got.range,
               want.range);
  }

  // The end is final.
  for (int again = 0; again < 2; ++again) {
    orvane::DataRow row;
    const LinkFileReader::Outcome got = reader.next(row);
    FUZZ_CHECK(got == LinkFileReader::Outcome::End, "a request after End gave %s",
               outcome_name(got));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t buffer_size = LinkFileReader::kDefaultBufferSize;
  std::string_view file = orvane::testing::as_text(data, size);
  if (!file.empty()) {
    buffer_size = buffer_size_for(data[0]);
    file.remove_prefix(1);
  }

  const std::vector<ModelOutcome> expected = model_outcomes(file);
  // Each data row takes at least one byte, so a reader that ends must end within this many.
  FUZZ_CHECK(expected.size() <= file.size() + 2, "the model gave %zu outcomes", expected.size());

  // Row by row, and in runs of rows whose texts must all stay valid until the next request;
  // by the block pass and by the byte-at-a-time path alone, which must agree with the model
  // and so with each other. The block pass takes the rows that lie whole in the data read, so
  // it also reads the file through a buffer that holds all of it.
  const std::size_t run = size == 0 ? 2 : 2 + (data[0] >> 5);
  for (const bool block_pass : {true, false}) {
    for (const std::size_t most : {std::size_t{1}, run}) {
      check_reader(file, buffer_size, most, block_pass, expected);
    }
  }
  check_reader(file, file.size() + 1, run, true, expected);
  return 0;
}
