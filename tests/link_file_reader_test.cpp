#include "loading/link_file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory_files.h"

namespace orvane {

using namespace std::string_literals;

// Errors in failures as a diagnostic shows them.
void PrintTo(const ReaderError& error, std::ostream* out) {
  *out << describe(error, "test.csv");
}

namespace {

constexpr std::size_t kBufferSizes[] = {1, 2, 3, 7, 64, LinkFileReader::kDefaultBufferSize};

using testing::memory_file;
using testing::reader_from;

LinkFileReader reader_from(std::string_view bytes, std::size_t buffer_size, bool block_pass) {
  return LinkFileReader(
      memory_file(bytes), "test.csv",
      LinkFileReader::Options{.buffer_size = buffer_size, .block_pass = block_pass});
}

struct Row {
  std::string source;
  std::string dest;
  double range;
  RowPosition position;
  friend bool operator==(const Row& a, const Row& b) {
    return a.source == b.source && a.dest == b.dest && a.position == b.position &&
           std::memcmp(&a.range, &b.range, sizeof a.range) == 0;
  }
};
struct End {
  friend bool operator==(const End&, const End&) = default;
};
// Readable failures: rows and errors as a diagnostic shows them.
void PrintTo(const Row& row, std::ostream* out) {
  *out << "row " << row.source << " | " << row.dest << " | " << row.range << " at byte "
       << row.position.byte << ", line " << row.position.line << ", record " << row.position.record;
}
void PrintTo(const End&, std::ostream* out) {
  *out << "end";
}
using Outcome = std::variant<Row, ReaderError, End>;

// Every outcome up to and including the first End or Error.
std::vector<Outcome> read_all(LinkFileReader& reader) {
  std::vector<Outcome> outcomes;
  for (;;) {
    DataRow row;
    switch (reader.next(row)) {
      case LinkFileReader::Outcome::Row:
        outcomes.emplace_back(Row{std::string(row.source), std::string(row.dest), row.range.value(),
                                  reader.position()});
        continue;
      case LinkFileReader::Outcome::Error:
        outcomes.emplace_back(reader.error());
        return outcomes;
      case LinkFileReader::Outcome::End:
        outcomes.emplace_back(End{});
        return outcomes;
    }
  }
}

std::vector<Outcome> read_all(std::string_view bytes, std::size_t buffer_size) {
  LinkFileReader reader = reader_from(bytes, buffer_size);
  return read_all(reader);
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte >= 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// ---- Splitting into rows and fields ------------------------------------------------------

using Fields = std::vector<std::string>;

// Every row's fields as the splitter alone gives them: the first kNearFields kept by index, as
// data rows are (so rows that narrow may take the block pass), the others as they end.
std::vector<Fields> split_all(std::string_view bytes, std::size_t buffer_size, bool block_pass) {
  csv::RowSplitter splitter(memory_file(bytes), buffer_size, block_pass);
  splitter.keep_by_index(csv::RowSplitter::kNearFields);
  struct FarSpans final : csv::FieldSink {
    void take(std::size_t, csv::FieldSpan span, std::string_view) override {
      spans.push_back(span);
    }
    std::vector<csv::FieldSpan> spans;
  } far;
  std::vector<Fields> rows;
  while (splitter.next(true, far) == csv::RowSplitter::Scan::Row) {
    Fields fields;
    const std::size_t near = std::min(splitter.field_count(), csv::RowSplitter::kNearFields);
    for (std::size_t i = 0; i < near; ++i)
      fields.emplace_back(splitter.field(i));
    for (const csv::FieldSpan span : far.spans)
      fields.emplace_back(splitter.text(span));
    EXPECT_EQ(fields.size(), splitter.field_count());
    rows.push_back(std::move(fields));
    far.spans.clear();
  }
  return rows;
}

struct SplitCase {
  std::string input;
  std::vector<Fields> rows;
};

const std::vector<SplitCase>& split_cases() {
  static const std::vector<SplitCase> cases = {
      {"", {}},
      {"\n", {}},
      {"\r\n\r\r\n\n", {}},
      {"a", {{"a"}}},
      {"a,b,c", {{"a", "b", "c"}}},
      {"a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      // CR, LF and CR LF mixed; runs of them between rows are skipped.
      {"a\r\nb\rc\n\nd\r\r\n\n", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"\n\n\ra\n", {{"a"}}},
      // Empty fields: leading comma, trailing comma (at end of file and before a line end).
      {",", {{"", ""}}},
      {",a", {{"", "a"}}},
      {"a,", {{"a", ""}}},
      {"a,\n", {{"a", ""}}},
      {"a,\r\nb", {{"a", ""}, {"b"}}},
      {",,\n", {{"", "", ""}}},
      {"\n,\n", {{"", ""}}},
      // Spaces are data: a line of spaces is a row of one field.
      {"   \n", {{"   "}}},
      {" a , b ", {{" a ", " b "}}},
      // Quoted fields hold commas, CR, LF and doubled quotes.
      {"\"a,b\",c", {{"a,b", "c"}}},
      {"\"a\nb\r\nc\rd\",e\n", {{"a\nb\r\nc\rd", "e"}}},
      {"\"a\"\"b\"", {{"a\"b"}}},
      {"\"\"", {{""}}},
      {"\"\",\"\"", {{"", ""}}},
      {"\"\"\"\"", {{"\""}}},
      {"\"a\"\"\"", {{"a\""}}},
      {"\"\"\"a\"\"\",b", {{"\"a\"", "b"}}},
      {"\"Sat \"\"X\"\"\",B,2", {{"Sat \"X\"", "B", "2"}}},
      // Bytes after a closing quote join the field; a quote there is ordinary.
      {"\"ab\"cd", {{"abcd"}}},
      {"\"ab\"cd,e", {{"abcd", "e"}}},
      {"\"ab\"c\"d\"e,f", {{"abc\"d\"e", "f"}}},
      {"\"a\"\"b\"c\"\"d,\"e\"", {{"a\"bc\"\"d", "e"}}},
      // A quote inside an unquoted field is an ordinary byte.
      {"a\"b,c", {{"a\"b", "c"}}},
      {"x\"\"y\n", {{"x\"\"y"}}},
      {"a,b\"", {{"a", "b\""}}},
      // A quoted field still open at the end of the file ends there.
      {"\"open", {{"open"}}},
      {"\"open\n,x\r\n", {{"open\n,x\r\n"}}},
      {"a,\"b", {{"a", "b"}}},
      {"\"", {{""}}},
      // A closing quote right at the end of the file, or before a line end.
      {"\"a\"", {{"a"}}},
      {"\"a\"\n\"b\"\r\"c\"\r\n", {{"a"}, {"b"}, {"c"}}},
      // Fields longer than every small buffer, next to short ones.
      {std::string(100, 'x') + "," + std::string(37, 'y') + "\n" + "z",
       {{std::string(100, 'x'), std::string(37, 'y')}, {"z"}}},
      {"\"" + std::string(50, 'q') + "\"\"" + std::string(50, 'r') + "\"" + std::string(20, 's'),
       {{std::string(50, 'q') + "\"" + std::string(50, 'r') + std::string(20, 's')}}},
      // Non-ASCII bytes are carried as they are; the byte-order mark only counts at the start
      // of the file, which the splitter alone does not handle.
      {"\xC3\xA9,\xFF\n", {{"\xC3\xA9", "\xFF"}}},
      {"\n\xEF\xBB\xBF"
       "a",
       {{"\xEF\xBB\xBF"
         "a"}}},
  };
  return cases;
}

TEST(LinkFileReaderSplitting, FiveStateTable) {
  for (const bool block_pass : {true, false}) {
    for (const std::size_t buffer_size : kBufferSizes) {
      for (const SplitCase& test : split_cases()) {
        SCOPED_TRACE("input \"" + printable(test.input) + "\", buffer " +
                     std::to_string(buffer_size) + (block_pass ? "" : ", exact path only"));
        EXPECT_EQ(split_all(test.input, buffer_size, block_pass), test.rows);
      }
    }
  }
}

// The files of the csv-spectrum corpus (npm package csv-spectrum 2.0.0) with the rows its JSON
// answers give, header first. Its location_coordinates case is left out: its answer does not
// match its own file.
TEST(LinkFileReaderSplitting, CsvSpectrumCorpus) {
  const struct {
    const char* name;
    std::string input;
    std::vector<std::vector<std::string>> rows;
  } cases[] = {
      {"comma_in_quotes",
       "first,last,address,city,zip\nJohn,Doe,120 any st.,\"Anytown, WW\",08123",
       {{"first", "last", "address", "city", "zip"},
        {"John", "Doe", "120 any st.", "Anytown, WW", "08123"}}},
      {"empty", "a,b,c\n1,\"\",\"\"\n2,3,4", {{"a", "b", "c"}, {"1", "", ""}, {"2", "3", "4"}}},
      {"empty_crlf",
       "a,b,c\r\n1,\"\",\"\"\r\n2,3,4",
       {{"a", "b", "c"}, {"1", "", ""}, {"2", "3", "4"}}},
      {"escaped_quotes",
       "a,b\n1,\"ha \"\"ha\"\" ha\"\n3,4\n",
       {{"a", "b"}, {"1", "ha \"ha\" ha"}, {"3", "4"}}},
      {"json",
       "key,val\n1,\"{\"\"type\"\": \"\"Point\"\", \"\"coordinates\"\": [102.0, 0.5]}\"\n",
       {{"key", "val"}, {"1", "{\"type\": \"Point\", \"coordinates\": [102.0, 0.5]}"}}},
      {"newlines",
       "a,b,c\n1,2,3\n\"Once upon \na time\",5,6\n7,8,9\n",
       {{"a", "b", "c"}, {"1", "2", "3"}, {"Once upon \na time", "5", "6"}, {"7", "8", "9"}}},
      {"newlines_crlf",
       "a,b,c\r\n1,2,3\r\n\"Once upon \r\na time\",5,6\r\n7,8,9\r\n",
       {{"a", "b", "c"}, {"1", "2", "3"}, {"Once upon \r\na time", "5", "6"}, {"7", "8", "9"}}},
      {"quotes_and_newlines",
       "a,b\n1,\"ha \n\"\"ha\"\" \nha\"\n3,4\n",
       {{"a", "b"}, {"1", "ha \n\"ha\" \nha"}, {"3", "4"}}},
      {"simple", "a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"simple_crlf", "a,b,c\r\n1,2,3\r\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"utf8",
       "a,b,c\n1,2,3\n4,5,\xca"
       "\xa4"
       "",
       {{"a", "b", "c"},
        {"1", "2", "3"},
        {"4", "5",
         "\xca"
         "\xa4"
         ""}}},
  };
  for (const bool block_pass : {true, false}) {
    for (const std::size_t buffer_size : kBufferSizes) {
      for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.name) + ", buffer " + std::to_string(buffer_size) +
                     (block_pass ? "" : ", exact path only"));
        EXPECT_EQ(split_all(test.input, buffer_size, block_pass), test.rows);
      }
    }
  }
}

TEST(LinkFileReaderSplitting, ShortReadsFromAPipe) {
  // A pipe hands the data over in small pieces, so every read returns less than asked for.
  std::string input = "Source,Dest,Range\n";
  for (int i = 0; i < 300; ++i) {
    input += "\"Sat" + std::to_string(i) + "\nx\",B" + std::to_string(i) + "," + std::to_string(i) +
             "\r\n";
  }
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    for (std::size_t i = 0; i < input.size(); i += 5) {
      const std::string_view piece = std::string_view(input).substr(i, 5);
      ASSERT_EQ(::write(fds[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    ::close(fds[1]);
  });
  LinkFileReader reader(fds[0], "pipe", 16);
  const std::vector<Outcome> outcomes = read_all(reader);
  writer.join();
  ASSERT_EQ(outcomes.size(), 301u);
  for (int i = 0; i < 300; ++i) {
    const Row* row = std::get_if<Row>(&outcomes[static_cast<std::size_t>(i)]);
    ASSERT_NE(row, nullptr) << "row " << i;
    EXPECT_EQ(row->source, "Sat" + std::to_string(i) + "\nx");
    EXPECT_EQ(row->dest, "B" + std::to_string(i));
    EXPECT_EQ(row->range, i);
  }
  EXPECT_TRUE(std::holds_alternative<End>(outcomes.back()));
}

// A load hashes its file through the read hook, so the hook must be handed every byte once and
// in order, whatever the refills do: a row moved to the front, the buffer grown for a long row.
TEST(LinkFileReaderSplitting, TheReadHookIsHandedEveryByteOnceInOrder) {
  const std::string input =
      "\xEF\xBB\xBFSource,Dest,Range\n\nA,B,1\n" + std::string(300, 'n') + ",B,2\r\n\"C\nD\",E,3";
  struct Seen {
    std::string bytes;
    bool counts_agree = true;  // each call's count is the bytes handed over so far
  };
  for (const std::size_t buffer_size : kBufferSizes) {
    SCOPED_TRACE("buffer " + std::to_string(buffer_size));
    Seen seen;
    LinkFileReader reader = reader_from(input, buffer_size);
    reader.on_read(
        [](void* context, std::string_view bytes, std::uint64_t bytes_read) noexcept {
          Seen& s = *static_cast<Seen*>(context);
          s.bytes += bytes;
          s.counts_agree = s.counts_agree && bytes_read == s.bytes.size();
        },
        &seen);
    const std::vector<Outcome> outcomes = read_all(reader);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<End>(outcomes.back()));
    EXPECT_EQ(seen.bytes, input);
    EXPECT_TRUE(seen.counts_agree);
  }
}

// ---- Decoding rows by column name --------------------------------------------------------

struct RowCase {
  std::string name;
  std::string input;
  std::vector<std::tuple<std::string, std::string, double>> rows;  // then End
};

const std::vector<RowCase>& row_cases() {
  static const std::vector<RowCase> cases = {
      {"empty file", "", {}},
      {"blank lines only", "\n\r\n\r\n\n", {}},
      {"byte-order mark only", "\xEF\xBB\xBF", {}},
      {"byte-order mark and blank lines", "\xEF\xBB\xBF\r\n\n", {}},
      {"header only", "Source,Dest,Range\n", {}},
      {"header only, no line end", "Source,Dest,Range", {}},
      {"unmatched header only", "source,Dest,Range\n", {}},
      {"plain rows", "Source,Dest,Range\nA,B,1\nC,D,2.5\n", {{"A", "B", 1}, {"C", "D", 2.5}}},
      {"last row without line end",
       "Source,Dest,Range\nA,B,1\nC,D,2",
       {{"A", "B", 1}, {"C", "D", 2}}},
      {"columns in any order, others passed over",
       "Range,Dest,Source,Note\n12.5,B,A,x\n",
       {{"A", "B", 12.5}}},
      {"empty column name passed over", ",Source,,Dest,Range\n,A,x,B,3\n", {{"A", "B", 3}}},
      {"blank line between good rows",
       "Source,Dest,Range\nA,B,1\n\nC,D,2\n",
       {{"A", "B", 1}, {"C", "D", 2}}},
      {"CR-only line ends", "Source,Dest,Range\rA,B,1\rC,D,2\r", {{"A", "B", 1}, {"C", "D", 2}}},
      {"CR LF line ends",
       "Source,Dest,Range\r\nA,B,1\r\nC,D,2\r\n",
       {{"A", "B", 1}, {"C", "D", 2}}},
      {"byte-order mark at the start",
       "\xEF\xBB\xBF"
       "Source,Dest,Range\nA,B,1\n",
       {{"A", "B", 1}}},
      {"byte-order mark, then blank lines",
       "\xEF\xBB\xBF\n\nSource,Dest,Range\nA,B,1\n",
       {{"A", "B", 1}}},
      {"quoted comma", "Source,Dest,Range\n\"A,1\",B,3\n", {{"A,1", "B", 3}}},
      {"doubled quotes", "Source,Dest,Range\n\"Sat \"\"X\"\"\",B,2\n", {{"Sat \"X\"", "B", 2}}},
      {"bytes after the closing quote", "Source,Dest,Range\n\"ab\"cd,B,1\n", {{"abcd", "B", 1}}},
      {"quote inside an unquoted field", "Source,Dest,Range\na\"b,B,1\n", {{"a\"b", "B", 1}}},
      {"leading space kept", "Source,Dest,Range\n A,B,1\n", {{" A", "B", 1}}},
      {"empty names", "Source,Dest,Range\n,,1\n", {{"", "", 1}}},
      {"quoted Range open at end of file", "Source,Dest,Range\nA,B,\"7", {{"A", "B", 7}}},
      {"quoted header names", "\"Source\",\"Dest\",\"Range\"\nA,B,1\n", {{"A", "B", 1}}},
      {"UTF-8 names",
       "Source,Dest,Range\n\xC3\xA9t\xC3\xA9,\xE2\x82\xAC\xF0\x9F\x9B\xB0,4\n",
       {{"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC\xF0\x9F\x9B\xB0", 4}}},
      // An ill-formed header decodes by position; its own bytes are never an error.
      {"ill-formed header, by position", "Dest\xFF,Range,Source,More\nA,B,5,x\n", {{"A", "B", 5}}},
      {"ill-formed header only", "\xC0,b\n", {}},
  };
  return cases;
}

TEST(LinkFileReaderDecoding, RowsByColumnName) {
  for (const std::size_t buffer_size : kBufferSizes) {
    for (const RowCase& test : row_cases()) {
      SCOPED_TRACE(test.name + ", buffer " + std::to_string(buffer_size));
      const std::vector<Outcome> outcomes = read_all(test.input, buffer_size);
      ASSERT_EQ(outcomes.size(), test.rows.size() + 1);
      for (std::size_t i = 0; i < test.rows.size(); ++i) {
        const Row* row = std::get_if<Row>(&outcomes[i]);
        ASSERT_NE(row, nullptr) << "outcome " << i;
        EXPECT_EQ(row->source, std::get<0>(test.rows[i]));
        EXPECT_EQ(row->dest, std::get<1>(test.rows[i]));
        EXPECT_EQ(row->range, std::get<2>(test.rows[i]));
      }
      EXPECT_TRUE(std::holds_alternative<End>(outcomes.back()));
    }
  }
}

TEST(LinkFileReaderDecoding, RangeValuesPassThrough) {
  const std::vector<Outcome> outcomes =
      read_all("Source,Dest,Range\nA,B,-0\nA,B,inf\nA,B,-NaN\nA,B,1e400\n", 3);
  ASSERT_EQ(outcomes.size(), 5u);
  const double zero = std::get<Row>(outcomes[0]).range;
  EXPECT_EQ(zero, 0.0);
  EXPECT_TRUE(std::signbit(zero));
  EXPECT_EQ(std::get<Row>(outcomes[1]).range, HUGE_VAL);
  EXPECT_TRUE(std::isnan(std::get<Row>(outcomes[2]).range));
  EXPECT_TRUE(std::signbit(std::get<Row>(outcomes[2]).range));
  EXPECT_EQ(std::get<Row>(outcomes[3]).range, HUGE_VAL);
}

// ---- Errors ------------------------------------------------------------------------------

ReaderError field_count(RowPosition at, std::uint64_t expected, std::uint64_t found) {
  return ReaderError::field_count_mismatch(at, expected, found);
}
// The errors below carry the field's text and its column's header name, or the header's line
// and names, as the reader shows them in a diagnostic.
ReaderError invalid_text(RowPosition at, std::uint64_t field, std::uint64_t valid,
                         std::string_view column, std::string_view text) {
  return ReaderError::invalid_text(at, field, valid, Excerpt::of(column), Excerpt::of(text));
}
ReaderError number(RowPosition at, std::uint64_t field, NumberError kind, std::string_view text,
                   std::string_view column = "Range") {
  return ReaderError::number_error(at, field, kind, Excerpt::of(column), Excerpt::of(text));
}
ReaderError message(RowPosition at, std::string text, std::uint64_t header_line,
                    const std::vector<std::string_view>& names) {
  HeaderColumns header{header_line, names.size(), {}};
  for (std::size_t i = 0; i < std::min(names.size(), HeaderColumns::kListed); ++i) {
    header.names.push_back(Excerpt::of(names[i]));
  }
  return ReaderError::column_error(at, std::move(text), std::move(header));
}

// Equal errors describe alike; the descriptions show what differs.
void expect_same(const ReaderError& actual, const ReaderError& expected) {
  EXPECT_EQ(actual, expected) << describe(actual, "test.csv") << "\nwant "
                              << describe(expected, "test.csv");
}

struct ErrorCase {
  std::string name;
  std::string input;
  std::size_t rows_before;  // good rows delivered before the error
  ReaderError error;
};

// The position of record 1 right after an 18-byte header ending in LF.
constexpr RowPosition kRecord1{18, 2, 1};

const std::vector<ErrorCase>& error_cases() {
  static const std::vector<ErrorCase> cases = {
      // Field count, checked before text and decoding.
      {"too few fields", "Source,Dest,Range\nA,B\n", 0, field_count(kRecord1, 3, 2)},
      {"too many fields", "Source,Dest,Range\nA,B,1,2\n", 0, field_count(kRecord1, 3, 4)},
      {"count before text", "Source,Dest,Range\n\xFF,B\n", 0, field_count(kRecord1, 3, 2)},
      {"trailing comma is a field", "Source,Dest,Range\nA,B,1,\n", 0, field_count(kRecord1, 3, 4)},
      {"after good rows", "Source,Dest,Range\nA,B,1\nC,D,2\nE\n", 2, field_count({30, 4, 3}, 3, 1)},
      {"count kept by an ill-formed header", "\xFF,b\nA,B,1\n", 0, field_count({4, 2, 1}, 2, 3)},
      // Text, checked before decoding; every field, passed-over columns included.
      {"bad byte in Source", "Source,Dest,Range\nAB\xFF,B,1\n", 0,
       invalid_text(kRecord1, 0, 2, "Source", "AB\xFF")},
      {"bad byte in passed-over column", "Source,Note,Dest,Range\nA,ok\xC3\xA9\xC3,B,1\n", 0,
       invalid_text({23, 2, 1}, 1, 4, "Note", "ok\xC3\xA9\xC3")},
      {"first bad field named", "Source,Dest,Range\nA,\xE2\x82,\xFF\n", 0,
       invalid_text(kRecord1, 1, 0, "Dest", "\xE2\x82")},
      {"text before number", "Source,Dest,Range\nA,B,\xFF\n", 0,
       invalid_text(kRecord1, 2, 0, "Range", "\xFF")},
      {"surrogate", "Source,Dest,Range\nA,\xED\xA0\x80,1\n", 0,
       invalid_text(kRecord1, 1, 0, "Dest", "\xED\xA0\x80")},
      {"bad byte in quoted field", "Source,Dest,Range\n\"a\"\"\xC0\xAF\",B,1\n", 0,
       invalid_text(kRecord1, 0, 2, "Source", "a\"\xC0\xAF")},
      {"bad byte last in the file", "Source,Dest,Range\nA,B,1\x80", 0,
       invalid_text(kRecord1, 2, 1, "Range", "1\x80")},
      {"bad byte after the closing quote", "Source,Dest,Range\n\"ab\"c\x80,B,1\n", 0,
       invalid_text(kRecord1, 0, 3, "Source", "abc\x80")},
      // Numbers.
      {"number error", "Source,Dest,Range\nA,B,x\n", 0,
       number(kRecord1, 2, NumberError::Invalid, "x")},
      {"space before number", "Source,Dest,Range\nA,B, 1\n", 0,
       number(kRecord1, 2, NumberError::Invalid, " 1")},
      {"empty number", "Source,Dest,Range\nA,B,\n", 0, number(kRecord1, 2, NumberError::Empty, "")},
      {"quoted decimal comma", "Source,Dest,Range\nA,B,\"1,5\"\n", 0,
       number(kRecord1, 2, NumberError::Invalid, "1,5")},
      {"Range field index in its row", "Range,Source,Dest\n1,A,B\n1e,A,B\n", 1,
       number({24, 3, 2}, 0, NumberError::Invalid, "1e")},
      // Column messages.
      {"missing Source", "source,Dest,Range\nA,B,1\n", 0,
       message(kRecord1, "missing field `Source`", 1, {"source", "Dest", "Range"})},
      {"missing Source, leading space", " Source,Dest,Range\nA,B,1\n", 0,
       message({19, 2, 1}, "missing field `Source`", 1, {" Source", "Dest", "Range"})},
      {"missing Dest", "Source,DEST,Range\nA,B,1\n", 0,
       message(kRecord1, "missing field `Dest`", 1, {"Source", "DEST", "Range"})},
      {"missing Range", "Source,Dest,Range \nA,B,1\n", 0,
       message({19, 2, 1}, "missing field `Range`", 1, {"Source", "Dest", "Range "})},
      {"missing Source before Dest", "Range,x,y\n1,A,B\n", 0,
       message({10, 2, 1}, "missing field `Source`", 1, {"Range", "x", "y"})},
      {"number checked before missing", "Source,Range\nA,z\n", 0,
       number({13, 2, 1}, 1, NumberError::Invalid, "z")},
      {"byte-order mark after a blank line",
       "\n\xEF\xBB\xBF"
       "Source,Dest,Range\nA,B,1\n",
       0,
       message({22, 3, 1}, "missing field `Source`", 2, {"\xEF\xBB\xBFSource", "Dest", "Range"})},
      {"duplicate Source", "Source,Dest,Range,Source\nA,B,1,C\n", 0,
       message({25, 2, 1}, "duplicate field `Source`", 1, {"Source", "Dest", "Range", "Source"})},
      {"duplicate Dest", "Dest,Source,Dest,Range\nA,B,C,1\n", 0,
       message({23, 2, 1}, "duplicate field `Dest`", 1, {"Dest", "Source", "Dest", "Range"})},
      {"duplicate Range", "Range,Source,Dest,Range\n1,A,B,2\n", 0,
       message({24, 2, 1}, "duplicate field `Range`", 1, {"Range", "Source", "Dest", "Range"})},
      {"number before a later duplicate", "Source,Range,Source\nA,x,B\n", 0,
       number({20, 2, 1}, 1, NumberError::Invalid, "x")},
      {"duplicate before a later Range", "Source,Source,Range\nA,B,x\n", 0,
       message({20, 2, 1}, "duplicate field `Source`", 1, {"Source", "Source", "Range"})},
      {"duplicate before missing", "Dest,Dest\nA,B\n", 0,
       message({10, 2, 1}, "duplicate field `Dest`", 1, {"Dest", "Dest"})},
      // Decoding by position under an ill-formed header.
      {"by position, two fields", "a\xFF,b\nA,B\n", 0,
       message({5, 2, 1}, "invalid length 2, expected struct DataRow with 3 elements", 1,
               {"a\xFF", "b"})},
      {"by position, one field", "\xFF\nA\n", 0,
       message({2, 2, 1}, "invalid length 1, expected struct DataRow with 3 elements", 1,
               {"\xFF"})},
      {"by position, number", "\xFF,b,c\nA,B,q\n", 0,
       number({6, 2, 1}, 2, NumberError::Invalid, "q", "c")},
      // Positions.
      {"CR LF line ends", "Source,Dest,Range\r\nA,B,x\r\n", 0,
       number({18, 1, 1}, 2, NumberError::Invalid, "x")},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "Source,Dest,Range\nA,B,x\n",
       0, number({21, 2, 1}, 2, NumberError::Invalid, "x")},
      {"CR-only line ends", "Source,Dest,Range\rA,B,1\rC,D,x\r", 1,
       number({24, 1, 2}, 2, NumberError::Invalid, "x")},
      {"CR LF, second row", "Source,Dest,Range\r\nA,B,1\r\nC,D,x\r\n", 1,
       number({25, 2, 2}, 2, NumberError::Invalid, "x")},
      {"blank lines lie after the position", "Source,Dest,Range\n\n\r\n\nA,B,x\n", 0,
       number({18, 2, 1}, 2, NumberError::Invalid, "x")},
      {"blank lines before the header", "\n\n\nSource,Dest,Range\nA,B,1\n\n\nC,D,x\n", 1,
       number({27, 6, 2}, 2, NumberError::Invalid, "x")},
      {"LF inside quotes counts", "Source,Dest,Range\n\"A\nA\",B,1\nC,D,x\n", 1,
       number({28, 4, 2}, 2, NumberError::Invalid, "x")},
  };
  return cases;
}

TEST(LinkFileReaderErrors, KindsDataAndPositions) {
  for (const std::size_t buffer_size : kBufferSizes) {
    for (const ErrorCase& test : error_cases()) {
      SCOPED_TRACE(test.name + ", buffer " + std::to_string(buffer_size));
      LinkFileReader reader = reader_from(test.input, buffer_size);
      const std::vector<Outcome> outcomes = read_all(reader);
      ASSERT_EQ(outcomes.size(), test.rows_before + 1);
      for (std::size_t i = 0; i < test.rows_before; ++i) {
        EXPECT_TRUE(std::holds_alternative<Row>(outcomes[i])) << "outcome " << i;
      }
      const ReaderError* error = std::get_if<ReaderError>(&outcomes.back());
      ASSERT_NE(error, nullptr);
      expect_same(*error, test.error);
      EXPECT_EQ(reader.position(), test.error.position());
    }
  }
}

TEST(LinkFileReaderPositions, GoodRows) {
  // Each delivered row reports where its reading began.
  const std::string input =
      "\xEF\xBB\xBF"
      "Source,Dest,Range\r\n"  // header: bytes 0..21, ended by the CR at 20
      "A,B,1\r\n"              // read from 21 (the LF), line 1
      "\n\n\"C\r\nC\",D,2\n"   // read from 28 (the LF), line 2
      "E,F,3";                 // read from 42, line 7
  for (const std::size_t buffer_size : kBufferSizes) {
    SCOPED_TRACE("buffer " + std::to_string(buffer_size));
    const std::vector<Outcome> outcomes = read_all(input, buffer_size);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(std::get<Row>(outcomes[0]).position, (RowPosition{21, 1, 1}));
    EXPECT_EQ(std::get<Row>(outcomes[1]).position, (RowPosition{28, 2, 2}));
    EXPECT_EQ(std::get<Row>(outcomes[1]).source, "C\r\nC");
    EXPECT_EQ(std::get<Row>(outcomes[2]).position, (RowPosition{42, 7, 3}));
    EXPECT_TRUE(std::holds_alternative<End>(outcomes[3]));
  }
}

TEST(LinkFileReaderPositions, ByteOrderMarkSplitAcrossReads) {
  // Only the first three bytes of the file can be a byte-order mark, however they arrive.
  for (const std::size_t buffer_size : kBufferSizes) {
    SCOPED_TRACE("buffer " + std::to_string(buffer_size));
    EXPECT_TRUE(
        std::holds_alternative<Row>(read_all("\xEF\xBB\xBF"
                                             "Source,Dest,Range\nA,B,1\n",
                                             buffer_size)[0]));
    // Two of its three bytes are a header row of one ill-formed field.
    const std::vector<Outcome> outcomes = read_all("\xEF\xBB\nA\n", buffer_size);
    expect_same(std::get<ReaderError>(outcomes[0]),
                message({3, 2, 1}, "invalid length 1, expected struct DataRow with 3 elements", 1,
                        {"\xEF\xBB"}));
  }
}

// ---- Lifecycle -----------------------------------------------------------------------------

// Every outcome, reading on after errors, by next() (most == 1) or by runs of next_rows().
std::vector<Outcome> read_through(std::string_view bytes, std::size_t buffer_size, std::size_t most,
                                  bool block_pass) {
  LinkFileReader reader = reader_from(bytes, buffer_size, block_pass);
  std::vector<Outcome> outcomes;
  std::vector<DataRow> rows(most);
  std::vector<RowPosition> positions(most);
  for (;;) {
    LinkFileReader::Outcome after;
    const std::size_t n = reader.next_rows(rows.data(), positions.data(), most, after);
    for (std::size_t i = 0; i < n; ++i) {
      outcomes.emplace_back(Row{std::string(rows[i].source), std::string(rows[i].dest),
                                rows[i].range.value(), positions[i]});
    }
    if (after == LinkFileReader::Outcome::Error) {
      outcomes.emplace_back(reader.error());
      EXPECT_EQ(reader.position(), reader.error().position());
    } else if (after == LinkFileReader::Outcome::End) {
      outcomes.emplace_back(End{});
      return outcomes;
    } else {
      EXPECT_GT(n, 0u);
    }
  }
}

// Runs of rows: every text of a run is read only after the whole run was split, and the
// outcomes, row for row, are those of next(), through any buffer and for any run length.
TEST(LinkFileReaderRuns, GiveWhatNextGives) {
  const std::string inputs[] = {
      "Source,Dest,Range\nA,B,1\nC,D,2\n\n\nE,F,3\nG,H,4",
      "Source,Dest,Range\r\nA,B,1\r\nC,D,2\r\n\"E,\"\"e\",F,3\r\nG,\"H\nh\",4\r\n",
      "Source,Dest,Range\nA,B,1\nC,D,x\nE,F,3\nG,H\nI,J,5\nK,\xFF,6\nL,M,7\n",
      "\xEF\xBB\xBFRange,Note,Dest,Source\n1,n,B,A\n2,\"q\",D,C\n3,,F,E\n4,n,H,\"G",
      "Source,Dest,Range\n" + std::string(300, 'a') + ",B,1\nC," + std::string(200, 'd') + ",2\n",
  };
  // Every outcome by next(), reading on after errors.
  const auto rows_one_by_one = [](std::string_view bytes, std::size_t buffer_size) {
    LinkFileReader reader = reader_from(bytes, buffer_size);
    std::vector<Outcome> outcomes;
    for (;;) {
      std::vector<Outcome> part = read_all(reader);
      outcomes.insert(outcomes.end(), part.begin(), part.end());
      if (std::holds_alternative<End>(outcomes.back())) return outcomes;
    }
  };
  for (const std::string& input : inputs) {
    for (const std::size_t buffer_size : kBufferSizes) {
      const std::vector<Outcome> want = rows_one_by_one(input, buffer_size);
      for (const std::size_t most : {std::size_t{2}, std::size_t{3}, std::size_t{32}}) {
        EXPECT_EQ(read_through(input, buffer_size, most, true), want)
            << printable(input) << " through " << buffer_size << " in runs of " << most;
      }
    }
  }
}

// ---- The block pass ------------------------------------------------------------------------

// Rows of every length from 6 to 135 bytes, so that field and row ends fall on every offset of
// a 64-byte block and rows cross blocks and the 4 KiB window of marks.
std::string rows_of_every_length(std::string_view header, std::size_t bytes) {
  std::string file(header);
  for (std::size_t i = 0; file.size() < bytes; ++i) {
    file += std::string(1 + i % 130, static_cast<char>('a' + i % 26)) + ",B" +
            std::to_string(i % 7) + "," + std::to_string(i % 100) + "\n";
  }
  return file;
}

// Inputs that put what the block pass must hand over (quotes, CR, wide rows, bad text, the end
// of the data) next to rows it takes, at block and window boundaries.
std::vector<std::string> block_pass_inputs() {
  const std::string header = "Source,Dest,Range\n";
  const std::string plain = rows_of_every_length(header, 9000);
  std::vector<std::string> inputs = {plain, plain.substr(0, plain.size() - 1)};
  for (const std::size_t at : {std::size_t{63}, std::size_t{64}, std::size_t{200},
                               std::size_t{4095}, std::size_t{4096}, std::size_t{4160}}) {
    for (const std::string_view bytes :
         {"\"", "\r", "\r\n", "\n", "\n\n\n", ",", "\xC3\xA9", "\xFF", "\xE2\x82"}) {
      inputs.push_back(plain.substr(0, at) + std::string(bytes) + plain.substr(at));
    }
  }
  // Many blank lines, across blocks and the window, before the header and between rows.
  inputs.push_back(std::string(70, '\n') + header + "A,B,1\n" + std::string(5000, '\n') +
                   "C,D,2\n\n");
  // Rows longer than the window, unquoted, between short ones.
  inputs.push_back(header + "A,B,1\n" + std::string(5000, 'x') + ",B,2\nC,D,3\n" +
                   std::string(4096, 'y') + ",E," + std::string(4100, '9') + "\nF,G,4\n");
  // Header widths around the fields kept by index: rows that are narrower, as wide and wider.
  for (const std::size_t width : {std::size_t{1}, std::size_t{8}, std::size_t{9}}) {
    std::string file = "Source,Dest,Range";
    for (std::size_t i = 3; i < width; ++i)
      file += ",N" + std::to_string(i);
    if (width == 1) file = "Source";
    file += "\n";
    // Each row is followed by a good one, which a miscount of the wide row would spoil: its
    // non-ASCII text has every near field validated.
    std::string good = "\xC3\xA9";
    for (std::size_t i = 1; i < width; ++i)
      good += i == 2 ? ",2" : ",B";
    for (std::size_t fields = 1; fields <= 11; ++fields) {
      for (std::size_t i = 0; i < fields; ++i) {
        if (i > 0) file += ',';
        file.append(1 + (fields + i) % 5, 'f');
      }
      file += '\n' + good + '\n';
    }
    inputs.push_back(file);
  }
  // Nine columns, the ninth kept apart from the near fields: Range, or a text to validate.
  inputs.push_back("N0,N1,N2,N3,N4,N5,Source,Dest,Range\n0,1,2,3,4,5,A,B,6\n0,1,2,3,4,5,A,B,7,8\n");
  inputs.push_back(
      "Source,Dest,Range,N3,N4,N5,N6,N7,N8\nA,B,1,3,4,5,6,7,8\nA,B,1,3,4,5,6,7,\xFF\n");
  // Non-ASCII text in good rows, and errors of every kind among rows the block pass takes.
  inputs.push_back(header + "\xC3\xA9t\xC3\xA9,B,1\nA,\xE2\x82\xAC,2\nC,D,3\n");
  inputs.push_back(header + "A,B,1\nA,B\nA,B,x\nA,B,1,2\n\xFF,B,1\nA,B,\n,,1\nA,B,3");
  inputs.push_back("Range,Source\n1,A\n2,B\n");
  // Through a 32-byte buffer the last read ends right before bytes left from the first one,
  // "1\n": no part of the data, so the last row ends at the end of the file.
  inputs.push_back(header + "A,B,1\nCCCCCCCC,D,1\nEEEEE,F,2");
  inputs.push_back("\xFF,b,c\nA,B,1\nA,B\n");
  return inputs;
}

// The block pass gives what the exact path alone gives, outcome for outcome (rows, texts,
// positions, errors and their data), through any buffer and in runs of any length.
TEST(LinkFileReaderBlockPass, GivesWhatTheExactPathGives) {
  std::vector<std::string> inputs = block_pass_inputs();
  for (const SplitCase& test : split_cases())
    inputs.push_back("Source,Dest,Range\n" + test.input);
  for (const RowCase& test : row_cases())
    inputs.push_back(test.input);
  for (const ErrorCase& test : error_cases())
    inputs.push_back(test.input);
  constexpr std::size_t kMoreBufferSizes[] = {32, 100, 4095, 4160};
  for (const std::string& input : inputs) {
    for (const std::size_t buffer_size : kBufferSizes) {
      for (const std::size_t most : {std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
        EXPECT_EQ(read_through(input, buffer_size, most, true),
                  read_through(input, buffer_size, most, false))
            << printable(input.substr(0, 200)) << " through " << buffer_size << " in runs of "
            << most;
      }
    }
    for (const std::size_t buffer_size : kMoreBufferSizes) {
      EXPECT_EQ(read_through(input, buffer_size, 16, true),
                read_through(input, buffer_size, 16, false))
          << printable(input.substr(0, 200)) << " through " << buffer_size;
    }
  }
  // Short rows and a last one without LF through every buffer of one to three blocks: the last
  // read is short, and what lies past it, bytes and marks, is left from the reads before.
  std::string short_rows = "Source,Dest,Range\n";
  for (int i = 0; i < 60; ++i)
    short_rows += "A" + std::to_string(i) + ",B," + std::to_string(i % 10) + "\n";
  short_rows += "Z,Y,1";
  for (std::size_t buffer_size = 64; buffer_size <= 192; ++buffer_size) {
    EXPECT_EQ(read_through(short_rows, buffer_size, 16, true),
              read_through(short_rows, buffer_size, 16, false))
        << "through " << buffer_size;
  }
}

TEST(LinkFileReaderBlockPass, TakesPlainRowsOnly) {
  const auto block_rows = [](std::string_view bytes, std::size_t buffer_size, bool block_pass) {
    LinkFileReader reader = reader_from(bytes, buffer_size, block_pass);
    const std::vector<Outcome> outcomes = read_all(reader);
    EXPECT_TRUE(std::holds_alternative<End>(outcomes.back()));
    return reader.stats().block_rows;
  };
  std::string plain = "Source,Dest,Range\n";
  for (int i = 0; i < 1000; ++i)
    plain += "Sat" + std::to_string(i) + ",GW,1\n";
  EXPECT_EQ(block_rows(plain, LinkFileReader::kDefaultBufferSize, true), 1000u);
  EXPECT_EQ(block_rows(plain, LinkFileReader::kDefaultBufferSize, false), 0u);
  // Through a small buffer, only the rows that cross the end of the data read go the exact way.
  EXPECT_GT(block_rows(plain, 64, true), 500u);
  // CR line ends and quotes flag every block.
  std::string crlf = "Source,Dest,Range\r\n";
  std::string quoted = "Source,Dest,Range\n";
  for (int i = 0; i < 100; ++i) {
    crlf += "A,B,1\r\n";
    quoted += "\"A\",B,1\n";
  }
  EXPECT_EQ(block_rows(crlf, LinkFileReader::kDefaultBufferSize, true), 0u);
  EXPECT_EQ(block_rows(quoted, LinkFileReader::kDefaultBufferSize, true), 0u);
}

// Bytes are marked again only when the window starts over at a row that ran past it, or after
// a refill: never over and over, whatever the rows' lengths or the reads' sizes.
TEST(LinkFileReaderBlockPass, MarksEachByteAFewTimesAtMost) {
  const std::string header = "Source,Dest,Range\n";
  std::vector<std::string> inputs = {rows_of_every_length(header, 200000)};
  for (const std::size_t length :
       {std::size_t{1500}, std::size_t{2100}, std::size_t{4100}, std::size_t{9000}}) {
    std::string file = header;
    while (file.size() < 200000)
      file += std::string(length, 'x') + ",B,1\n";
    inputs.push_back(file);
  }
  std::string quoted = header;
  while (quoted.size() < 200000)
    quoted += "\"A\",B,1\n";
  inputs.push_back(quoted);
  for (const std::string& input : inputs) {
    for (const std::size_t buffer_size : {std::size_t{1}, std::size_t{7}, std::size_t{100},
                                          std::size_t{5000}, LinkFileReader::kDefaultBufferSize}) {
      LinkFileReader reader = reader_from(input, buffer_size);
      read_all(reader);
      EXPECT_LE(reader.stats().marked_bytes, 2 * input.size())
          << printable(input.substr(0, 40)) << " through " << buffer_size;
    }
  }
}

// Files whose rows all go the exact way (CR line ends, quoted fields) are marked only now and
// then; where plain rows follow, the block pass takes them up again.
TEST(LinkFileReaderBlockPass, StandsAsideFromRowsItCannotTake) {
  const auto rows_of = [](std::string_view row, std::size_t count) {
    std::string rows;
    for (std::size_t i = 0; i < count; ++i)
      rows += row;
    return rows;
  };
  const struct {
    std::string input;
    std::size_t most_marked;  // bytes
    std::uint64_t least_block_rows;
    std::uint64_t most_block_rows;
  } cases[] = {
      {"Source,Dest,Range\r\n" + rows_of("A,B,1\r\n", 50000), 50000, 0, 0},
      {"Source,Dest,Range\n" + rows_of("\"A\",B,1\n", 50000), 50000, 0, 0},
      {"Source,Dest,Range\r\n" + rows_of("A,B,1\r\n", 50000) + rows_of("C,D,2\n", 50000), 350000,
       35000, 50000},
  };
  for (const auto& test : cases) {
    LinkFileReader reader = reader_from(test.input, 1 << 16);
    read_all(reader);
    const LinkFileReader::Stats stats = reader.stats();
    EXPECT_LE(stats.marked_bytes, test.most_marked);
    EXPECT_GE(stats.block_rows, test.least_block_rows);
    EXPECT_LE(stats.block_rows, test.most_block_rows);
  }
}

TEST(LinkFileReaderLifecycle, EndIsFinal) {
  for (const std::string& input : {""s, "Source,Dest,Range\n"s, "Source,Dest,Range\nA,B,1"s}) {
    LinkFileReader reader = reader_from(input, 2);
    DataRow row;
    while (reader.next(row) == LinkFileReader::Outcome::Row) {
    }
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(reader.next(row), LinkFileReader::Outcome::End);
  }
}

TEST(LinkFileReaderLifecycle, ReadingOnAfterARowErrorDoesNotCrash) {
  LinkFileReader reader = reader_from("Source,Dest,Range\nA\n\xFF,B,1\nC,D,x\nE,F,2\n", 3);
  DataRow row;
  EXPECT_EQ(reader.next(row), LinkFileReader::Outcome::Error);
  EXPECT_EQ(reader.next(row), LinkFileReader::Outcome::Error);
  EXPECT_EQ(reader.next(row), LinkFileReader::Outcome::Error);
  ASSERT_EQ(reader.next(row), LinkFileReader::Outcome::Row);
  EXPECT_EQ(row.source, "E");
  EXPECT_EQ(reader.next(row), LinkFileReader::Outcome::End);
}

TEST(LinkFileReaderLifecycle, DirectoryIsAReadFailure) {
  // A directory opens but cannot be read: reported at the header row, not taken as empty.
  Expected<LinkFileReader, OsError> opened = LinkFileReader::open("/");
  ASSERT_TRUE(opened.has_value());
  LinkFileReader& reader = *opened;
  DataRow row;
  ASSERT_EQ(reader.next(row), LinkFileReader::Outcome::Error);
  EXPECT_EQ(reader.error(), ReaderError::read_failure(OsError{EISDIR}));
  EXPECT_EQ(reader.next(row), LinkFileReader::Outcome::End);
  EXPECT_EQ(reader.next(row), LinkFileReader::Outcome::End);
}

TEST(LinkFileReaderLifecycle, ReadFailureAtADataRow) {
  // The first fill reads the whole memory file; then a directory takes over the descriptor
  // number, so the next fill fails.
  const int fd = memory_file("Source,Dest,Range\nA,B,1\n");
  LinkFileReader reader(fd, "swapped", 64);
  DataRow row;
  ASSERT_EQ(reader.next(row), LinkFileReader::Outcome::Row);
  const int directory = ::open("/", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  ASSERT_EQ(::dup2(directory, fd), fd);
  ::close(directory);
  ASSERT_EQ(reader.next(row), LinkFileReader::Outcome::Error);
  EXPECT_EQ(reader.error(), ReaderError::read_failure(OsError{EISDIR}));
  EXPECT_EQ(reader.next(row), LinkFileReader::Outcome::End);
}

TEST(LinkFileReaderLifecycle, OpenFailureCarriesErrno) {
  Expected<LinkFileReader, OsError> opened = LinkFileReader::open("/nonexistent/links.csv");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code, ENOENT);
}

TEST(LinkFileReaderLifecycle, OpenedFileReadsRows) {
  char name[] = "/tmp/link_file_reader_testXXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  const std::string_view content = "Source,Dest,Range\nA,B,1\n";
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
  Expected<LinkFileReader, OsError> opened = LinkFileReader::open(name);
  ::unlink(name);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->path(), name);
  LinkFileReader moved(std::move(*opened));
  const std::vector<Outcome> outcomes = read_all(moved);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(std::get<Row>(outcomes[0]).source, "A");
}

// ---- Memory ----------------------------------------------------------------------------------

TEST(LinkFileReaderMemory, BufferFollowsTheLongestRowNotTheFile) {
  std::string input = "Source,Dest,Range\n";
  for (int i = 0; i < 2000; ++i)
    input += "Sat" + std::to_string(i) + ",GW,1\n";
  input += std::string(100000, '\n');  // a long run of blank lines is no row
  input += "A,B,1\n";
  LinkFileReader reader = reader_from(input, 64);
  const std::vector<Outcome> outcomes = read_all(reader);
  ASSERT_EQ(outcomes.size(), 2002u);
  EXPECT_EQ(reader.stats().buffer_bytes, 64u);

  const std::string long_name(5000, 'n');
  LinkFileReader long_reader =
      reader_from("Source,Dest,Range\nA,B,1\n" + long_name + ",B,2\nC,D,3\n", 64);
  const std::vector<Outcome> long_outcomes = read_all(long_reader);
  ASSERT_EQ(long_outcomes.size(), 4u);
  EXPECT_EQ(std::get<Row>(long_outcomes[1]).source, long_name);
  EXPECT_LE(long_reader.stats().buffer_bytes, 4 * long_name.size());
}

TEST(LinkFileReaderMemory, SurplusFieldsAreCountedNotKept) {
  // A data row of a million empty fields is refused on its count; only the header's count of
  // fields (and one more) is ever kept.
  const std::string row(1000000, ',');
  LinkFileReader reader = testing::reader_from("Source,Dest,Range\n" + row + "\nA,B,1\n", 4096);
  DataRow data;
  ASSERT_EQ(reader.next(data), LinkFileReader::Outcome::Error);
  EXPECT_EQ(reader.error().kind(), ReaderErrorKind::FieldCountMismatch);
  EXPECT_EQ(std::get<ReaderError::FieldCountMismatch>(reader.error().detail()),
            (ReaderError::FieldCountMismatch{3, 1000001}));
}

// A header of a million columns with the three that matter far out, and rows as wide: the
// reader keeps those three and checks the others as they end, in column order.
TEST(LinkFileReaderMemory, WideHeaderKeepsOnlyItsColumns) {
  constexpr std::size_t kWidth = 1000000;
  const auto wide_row = [](std::string_view source, std::string_view dest, std::string_view range,
                           std::size_t bad_at) {
    std::string row;
    for (std::size_t i = 0; i + 3 < kWidth; ++i) {
      if (i == bad_at) row += "x\xFF";
      row += ',';
    }
    return row + std::string(source) + ',' + std::string(dest) + ',' + std::string(range) + '\n';
  };
  const std::size_t kNoBad = kWidth;
  const std::string input = wide_row("Source", "Dest", "Range", kNoBad) +
                            wide_row("A", "B", "12.5", kNoBad) + wide_row("A", "B", "1", 500000) +
                            wide_row("A", "B", "x", 3) + wide_row("C\xC3", "B", "x", kNoBad);
  for (const std::size_t buffer_size : {std::size_t{4096}, LinkFileReader::kDefaultBufferSize}) {
    LinkFileReader reader = reader_from(input, buffer_size);
    const std::vector<Outcome> outcomes = read_all(reader);
    ASSERT_EQ(outcomes.size(), 2u);
    const Row& row = std::get<Row>(outcomes[0]);
    EXPECT_EQ(row.source, "A");
    EXPECT_EQ(row.dest, "B");
    EXPECT_EQ(row.range, 12.5);
    const ReaderError& error = std::get<ReaderError>(outcomes[1]);
    EXPECT_EQ(std::get<ReaderError::InvalidText>(error.detail()),
              (ReaderError::InvalidText{500000, 1, std::nullopt, Excerpt::of("x\xFF")}));
    // Reading on: the next rows fail on a near field first, then on a far column's text.
    DataRow data;
    ASSERT_EQ(reader.next(data), LinkFileReader::Outcome::Error);
    EXPECT_EQ(std::get<ReaderError::InvalidText>(reader.error().detail()),
              (ReaderError::InvalidText{3, 1, Excerpt::of(""), Excerpt::of("x\xFF")}));
    ASSERT_EQ(reader.next(data), LinkFileReader::Outcome::Error);
    EXPECT_EQ(
        std::get<ReaderError::InvalidText>(reader.error().detail()),
        (ReaderError::InvalidText{kWidth - 3, 1, Excerpt::of("Source"), Excerpt::of("C\xC3")}));
  }
}

TEST(LinkFileReaderMemory, VeryLongRowIsNotRescanned) {
  // 64 MiB in one quoted field read through a one-byte first buffer: a scan that restarted the
  // row at every fill would take hours.
  std::string input = "Source,Dest,Range\n\"";
  input.append(std::size_t{64} << 20, 'x');
  input += "\"\"y\",B,1\n";
  LinkFileReader reader = reader_from(input, 1);
  DataRow row;
  ASSERT_EQ(reader.next(row), LinkFileReader::Outcome::Row);
  EXPECT_EQ(row.source.size(), (std::size_t{64} << 20) + 2);
  EXPECT_EQ(row.source.substr(row.source.size() - 3), "x\"y");
}

// ---- Descriptions ----------------------------------------------------------------------------

TEST(LinkFileReaderDescribe, EachKind) {
  const RowPosition at{40, 3, 2};
  const std::string place = "\"sats.csv\" at line 3, byte 40, record 2: ";
  const std::vector<std::string_view> twelve = {"a", "b", "c", "d", "e", "f",
                                                "g", "h", "i", "j", "k", "l"};
  std::vector<std::string_view> thirteen = twelve;
  thirteen.push_back("m");
  const struct {
    ReaderError error;
    std::string text;
  } cases[] = {
      {ReaderError::read_failure(OsError{EISDIR}),
       "read failure in \"sats.csv\": Is a directory (os error 21)"},
      {invalid_text(at, 1, 4, "Dest", "Sat\xC3\xA9\xFF"),
       "invalid text in " + place +
           "column 2 \"Dest\" is not valid UTF-8 after its first 4 bytes: \"Sat\xC3\xA9\\xff\""},
      {ReaderError::invalid_text(at, 300, 0, std::nullopt, Excerpt::of("\x80")),
       "invalid text in " + place +
           "column 301 is not valid UTF-8 after its first 0 bytes: "
           "\"\\x80\""},
      {field_count(at, 3, 2),
       "field-count mismatch in " + place + "expected 3 fields as in the header, found 2"},
      {number(at, 2, NumberError::Invalid, "1,5"),
       "decoding error in " + place + "column 3 \"Range\": invalid float literal: \"1,5\""},
      {number(at, 0, NumberError::Empty, ""),
       "decoding error in " + place + "column 1 \"Range\": cannot parse float from empty string"},
      {number(at, 2, NumberError::Invalid, "\t\"x\"\\", "c\xFF"),
       "decoding error in " + place +
           "column 3 \"c\\xff\": invalid float literal: \"\\t\\\"x\\\"\\\\\""},
      {message(at, "missing field `Source`", 1, {"source", "Dest", "Range"}),
       "decoding error in " + place +
           "missing field `Source`: the header on line 1 lacks it; its 3 columns are "
           "\"source\", \"Dest\", \"Range\""},
      {message(at, "duplicate field `Dest`", 2, {"Dest"}),
       "decoding error in " + place +
           "duplicate field `Dest`: the header on line 2 names it more than once; its 1 column "
           "is \"Dest\""},
      {message(at, "invalid length 2, expected struct DataRow with 3 elements", 1, {"a\xFF", ""}),
       "decoding error in " + place +
           "invalid length 2, expected struct DataRow with 3 elements: the header on line 1 is "
           "not UTF-8 text, so rows are read by position (Source, Dest, Range); its 2 columns are "
           "\"a\\xff\", \"\""},
      {message(at, "missing field `Range`", 1, twelve),
       "decoding error in " + place +
           "missing field `Range`: the header on line 1 lacks it; its 12 columns are \"a\", "
           "\"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\", \"i\", \"j\", \"k\", \"l\""},
      {message(at, "missing field `Range`", 1, thirteen),
       "decoding error in " + place +
           "missing field `Range`: the header on line 1 lacks it; its 13 columns are \"a\", "
           "\"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\", \"i\", \"j\", \"k\", \"l\", ..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(c.error, "sats.csv"), c.text);
  }
}

TEST(LinkFileReaderDescribe, LongTextsAreCutWholeCharactersAndSized) {
  const std::string long_name(100, 'n');
  EXPECT_EQ(describe(number({18, 2, 1}, 2, NumberError::Invalid, long_name), "u.csv"),
            "decoding error in \"u.csv\" at line 2, byte 18, record 1: column 3 \"Range\": invalid "
            "float literal: \"" +
                std::string(Excerpt::kMaxBytes, 'n') + "\"... (100 bytes)");
  // A two-byte character across the cut is left out whole.
  const std::string across = std::string(Excerpt::kMaxBytes - 1, 'x') + "\xC3\xA9" + "yz";
  const Excerpt cut = Excerpt::of(across);
  EXPECT_EQ(cut.head, std::string(Excerpt::kMaxBytes - 1, 'x'));
  EXPECT_EQ(cut.size, across.size());
  EXPECT_TRUE(cut.cut());
  const Excerpt whole = Excerpt::of(std::string(Excerpt::kMaxBytes, 'w'));
  EXPECT_FALSE(whole.cut());
  // Ill-formed bytes at the cut are not characters: they are kept and escaped later.
  EXPECT_EQ(Excerpt::of(std::string(Excerpt::kMaxBytes, 'x') + "\x80\x80\x80\x80").head.size(),
            Excerpt::kMaxBytes);
}

TEST(LinkFileReaderDescribe, ColumnsPastTheNamedOnesHaveANumberOnly) {
  // Source, Dest and Range keep their names wherever they stand; other columns past the first
  // kNamedColumns are named by number alone.
  std::string header;
  for (std::size_t i = 0; i < LinkFileReader::kNamedColumns; ++i)
    header += "Note,";
  const std::string fillers(LinkFileReader::kNamedColumns, ',');
  const struct {
    std::string input;
    std::string part;
  } cases[] = {
      {header + "Source,Dest,Range\n" + fillers + "A,B\xFF,1\n",
       ": column " + std::to_string(LinkFileReader::kNamedColumns + 2) +
           " \"Dest\" is not valid UTF-8 after its first 1 byte: \"B\\xff\""},
      {header + "Source,Dest,Range,Note\n" + fillers + "A,B,1,x\xFF\n",
       ": column " + std::to_string(LinkFileReader::kNamedColumns + 4) +
           " is not valid UTF-8 after its first 1 byte: \"x\\xff\""},
  };
  for (const auto& c : cases) {
    LinkFileReader reader = reader_from(c.input);
    DataRow data;
    ASSERT_EQ(reader.next(data), LinkFileReader::Outcome::Error);
    const std::string text = describe(reader.error(), "test.csv");
    EXPECT_NE(text.find(c.part), std::string::npos) << text;
  }
}

TEST(LinkFileReaderDescribe, PathStaysOnOneLine) {
  const ReaderError read = ReaderError::read_failure(OsError{EISDIR});
  EXPECT_EQ(describe(read, "a\"b\\c\nd\xC3\xA9\xFF"),
            "read failure in \"a\\\"b\\\\c\\nd\xC3\xA9\\xff\": Is a directory (os error 21)");
}

}  // namespace
}  // namespace orvane
