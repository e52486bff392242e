// orvane-query's result lines: JSON strings and CSV fields escaped for any name, costs in the
// shortest form that reads back, and what a failed query leaves out.

#include "orvane/result_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace orvane {
namespace {

// Each test runs a table of inputs against the exact text expected, starting every row from an
// empty string so that the comparison sees one call's output alone. The cost test adds a round
// trip over random bit patterns, since a table can't cover the range of a double.
TEST(ResultFormat, JsonStringsEscapeQuotesBackslashesAndControls) {
  // The row of control bytes gives its length, 4, because a string_view built from a bare literal
  // would end at the leading NUL and test nothing.
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string_view("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"\xC2\x80\xC2\x9F", "\"\\u0080\\u009f\""},                  // C1 controls
      {"\xC2\xA0\xC3\xA9 東京 😀", "\"\xC2\xA0\xC3\xA9 東京 😀\""},  // the rest as UTF-8
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},                        // U+2028 is valid JSON raw
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.want);
  }
}

TEST(ResultFormat, CsvFieldsAreQuotedByTheLinkFilesRules) {
  const struct {
    std::string_view text;
    // Matters only for empty text in these rows: false gives nothing at all, true gives a pair of
    // quotes, so a reader can tell the two apart.
    bool quote_empty;
    std::string_view want;
  } cases[] = {
      {"plain", false, "plain"},
      {"", false, ""},
      {"", true, "\"\""},
      {"a,b", false, "\"a,b\""},
      {"a\"b", false, "\"a\"\"b\""},
      {"a\nb", false, "\"a\nb\""},
      {"a\rb", false, "\"a\rb\""},
      {" spaced ", false, " spaced "},
      {"\"", false, "\"\"\"\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_csv_field(out, c.text, c.quote_empty);
    EXPECT_EQ(out, c.want) << c.text;
  }
}

TEST(ResultFormat, CostsAreTheShortestFormThatReadsBack) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The two formats part only at non-finite values: JSON has no number for them, so they become
  // quoted strings. Zero keeps its sign, NaN loses it.
  const struct {
    double cost;
    std::string_view json;
    std::string_view csv;
  } cases[] = {
      {0.0, "0", "0"},
      {-0.0, "-0", "-0"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {1168960.17084, "1168960.17084", "1168960.17084"},
      {1e300, "1e+300", "1e+300"},
      {5e-324, "5e-324", "5e-324"},
      {inf, "\"Infinity\"", "inf"},
      {-inf, "\"-Infinity\"", "-inf"},
      {nan, "\"NaN\"", "nan"},
      {-nan, "\"NaN\"", "nan"},
  };
  for (const auto& c : cases) {
    std::string json, csv;
    append_cost(json, c.cost, ResultFormat::Jsonl);
    append_cost(csv, c.cost, ResultFormat::Csv);
    EXPECT_EQ(json, c.json);
    EXPECT_EQ(csv, c.csv);
  }
  // Random doubles of every magnitude read back bit for bit.
  std::mt19937_64 random(7);
  for (int i = 0; i < 10000; ++i) {
    std::uint64_t bits = random();
    double cost;
    std::memcpy(&cost, &bits, sizeof cost);
    // An exponent of all ones means infinity or NaN, about 1 pattern in 2048, so some 5 of the
    // 10000 are skipped; their JSON form is a quoted word, not a number.
    if (!std::isfinite(cost)) continue;
    std::string text;
    append_cost(text, cost, ResultFormat::Jsonl);
    // If parsing fails, this stays 0 and the comparison below fails for any cost but +0.
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    // Comparing bytes also catches a lost sign on zero, which == would let through.
    EXPECT_EQ(std::memcmp(&back, &cost, sizeof cost), 0) << text;
  }
}

TEST(ResultFormat, StatusesNameEveryFailure) {
  // The arguments, such as the node 3 or the counts 10 and 2, must not show in the status.
  const struct {
    RouteFailure failure;
    std::string_view want;
  } cases[] = {
      {RouteFailure::no_route(), "no_route"},
      {RouteFailure::falling_cycle(3), "falling_cycle"},
      {RouteFailure::too_long(10, 2), "too_long"},
      {RouteFailure::out_of_memory(64), "out_of_memory"},
      {RouteFailure::unknown_start(), "unknown_start"},
      {RouteFailure::unknown_goal(), "unknown_goal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_name(unexpected(c.failure)), c.want);
  }
  EXPECT_EQ(status_name(Route{{0}, 0.0}), "ok");
}

}  // namespace
}  // namespace orvane
