/*
 * Checks how a name is written in quotes and how wide its characters are on a screen. One table
 * runs whole names through quoted_form; two more put single code points to needs_unicode_escape
 * and display_width, on which no UTF-8 decoding has to be done first. A wrong entry in the Unicode
 * tables therefore shows up by code point in the later tests, apart from mistakes in decoding or
 * quoting. The tables are constant and the tests share no other state, so their order does not
 * matter.
 */
#include "output/quoted_form.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "network/node_registry.h"
#include "output/unicode_tables.h"
#include "support/pipe.h"

namespace orvane {
namespace {

using namespace std::string_view_literals;

// Names and expected forms are views made with the sv suffix, which keeps the length of the
// literal. A view made from a plain pointer would stop at the NUL in "a\0b".
struct QuotedCase {
  const char* what;
  std::string_view name;
  std::string_view written;
};

const QuotedCase kQuotedCases[] = {
    {"empty name", ""sv, R"("")"sv},
    {"plain ASCII", "User1"sv, R"("User1")"sv},
    {"leading and trailing spaces kept", "  Sat 4 "sv, R"("  Sat 4 ")"sv},
    {"quotation marks and tab", "Sat \"A\"\t1"sv, R"("Sat \"A\"\t1")"sv},
    {"apostrophe unchanged", "O'Neil"sv, R"("O'Neil")"sv},
    {"backslash doubled", "a\\b"sv, R"("a\\b")"sv},
    {"line feed and carriage return", "a\nb\rc\r\n"sv, R"("a\nb\rc\r\n")"sv},
    {"NUL", "a\0b"sv, R"("a\u{0}b")"sv},
    {"DEL", "\x7F"sv, R"("\u{7f}")"sv},
    {"ESC", "\x1B[0m"sv, R"("\u{1b}[0m")"sv},
    {"other C0 control", "\x01\x1F"sv, R"("\u{1}\u{1f}")"sv},
    {"C1 control", "\xC2\x85"sv, R"("\u{85}")"sv},
    {"no-break space", "\xC2\xA0"sv, R"("\u{a0}")"sv},
    {"soft hyphen", "\xC2\xAD"sv, R"("\u{ad}")"sv},
    {"zero-width space", "\xE2\x80\x8B"sv, R"("\u{200b}")"sv},
    {"byte-order mark", "\xEF\xBB\xBFX"sv, R"("\u{feff}X")"sv},
    {"precomposed e acute unchanged", "Caf\xC3\xA9"sv, "\"Caf\xC3\xA9\""sv},
    {"combining acute escaped", "Cafe\xCC\x81"sv, R"("Cafe\u{301}")"sv},
    {"zero-width non-joiner", "\xE2\x80\x8C"sv, R"("\u{200c}")"sv},
    {"halfwidth voiced sound mark", "\xEF\xBE\x9E"sv, R"("\u{ff9e}")"sv},
    {"astral emoji unchanged", "\xF0\x9F\x98\x80"sv, "\"\xF0\x9F\x98\x80\""sv},
    {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9"sv, R"("\u{2028}\u{2029}")"sv},
    {"ideographic space", "\xE3\x80\x80"sv, R"("\u{3000}")"sv},
    {"private use", "\xEE\x80\x80"sv, R"("\u{e000}")"sv},
    {"supplementary private use, six digits", "\xF4\x8F\xBF\xBD"sv, R"("\u{10fffd}")"sv},
    {"assigned only after 14.0", "\xF0\x9F\xAB\xA8"sv, R"("\u{1fae8}")"sv},
    {"noncharacter", "\xEF\xBF\xBF"sv, R"("\u{ffff}")"sv},
};

TEST(RouteOutputQuotedForm, WritesEachCharacterByTheFirstMatchingRule) {
  for (const QuotedCase& c : kQuotedCases) {
    EXPECT_EQ(quoted_form(c.name), c.written) << c.what;
  }
}

TEST(RouteOutputQuotedForm, AppendsAfterExistingBytes) {
  // The "x" already there must survive, with the opening quote after it. The combining mark comes
  // first in the name and is still escaped, so it cannot attach itself to that quote.
  std::string out = "x";
  append_quoted_form(out, "\xCC\x81z");
  EXPECT_EQ(out, R"(x"\u{301}z")");
}

// Code points are given as numbers because some, such as the surrogates 0xD800 and 0xDFFF, have no
// valid UTF-8 form and could not be tested through quoted_form.
struct EscapeEdge {
  char32_t cp;
  bool escaped;
};

// Both sides of range edges, the ASCII shortcut and the ends of the code space.
const EscapeEdge kEscapeEdges[] = {
    {0x00, true},     {0x1F, true},     {0x20, false},    {0x7E, false},   {0x7F, true},
    {0x9F, true},     {0xA0, true},     {0xA1, false},    {0xAC, false},   {0xAD, true},
    {0xAE, false},    {0x2FF, false},   {0x300, true},    {0x36F, true},   {0x370, false},
    {0x377, false},   {0x378, true},    {0x1680, true},   {0x200A, true},  {0x200B, true},
    {0x200D, true},   {0x2010, false},  {0x205F, true},   {0x2060, true},  {0xD800, true},
    {0xDFFF, true},   {0xE000, true},   {0xF8FF, true},   {0xF900, false}, {0xFE0F, true},
    {0xFFFD, false},  {0xFFFE, true},   {0x11F00, true},  {0x1E4D0, true}, {0x1F600, false},
    {0x1F776, true},  {0x1F7F0, false}, {0x1FAE7, false}, {0x1FAE8, true}, {0x1FAF0, false},
    {0x2A6DF, false}, {0x2A6E0, true},  {0x3134A, false}, {0x3134B, true}, {0xE0001, true},
    {0xE0100, true},  {0x10FFFF, true},
};

// Neighbours with different answers pin down where a range ends: 0x36F is escaped and 0x370 is
// not, so a bound off by one in either direction fails.
TEST(RouteOutputUnicodeTables, ClassifiesRangeEdges) {
  for (const EscapeEdge& e : kEscapeEdges) {
    // The conversion to unsigned makes the failure message print the code point as a hex number.
    EXPECT_EQ(needs_unicode_escape(e.cp), e.escaped) << std::hex << "U+" << unsigned{e.cp};
  }
}

// A width is counted in terminal columns: 0, 1 or 2 in the cases below.
struct WidthEdge {
  char32_t cp;
  std::size_t columns;
};

// Both sides of range edges, the ASCII shortcut, characters both wide and combining (they take
// no column), and characters that later Unicode versions made wide.
const WidthEdge kWidthEdges[] = {
    {0x00, 1},    {0x41, 1},    {0x7F, 1},    {0xAC, 1},    {0xAD, 0},    {0x2FF, 1},
    {0x300, 0},   {0x301, 0},   {0x36F, 0},   {0x370, 1},   {0x10FF, 1},  {0x1100, 2},
    {0x115F, 2},  {0x1160, 1},  {0x200B, 0},  {0x200D, 0},  {0x2026, 1},  {0x2E7F, 1},
    {0x2E80, 2},  {0x3000, 2},  {0x3029, 2},  {0x302A, 0},  {0x302D, 0},  {0x302F, 0},
    {0x3030, 2},  {0x3096, 2},  {0x3099, 0},  {0x309A, 0},  {0x309B, 2},  {0x4E00, 2},
    {0x754C, 2},  {0x9FFF, 2},  {0xA4CF, 1},  {0xAC00, 2},  {0xD7A3, 2},  {0xD7A4, 1},
    {0xFE0F, 0},  {0xFEFF, 0},  {0xFF00, 1},  {0xFF01, 2},  {0xFF60, 2},  {0xFF61, 1},
    {0xFF76, 1},  {0xFFE6, 2},  {0xFFE7, 1},  {0x1F600, 2}, {0x1F64F, 2}, {0x1F650, 1},
    {0x1FAF6, 2}, {0x1FAF7, 1}, {0x20000, 2}, {0x2FFFD, 2}, {0x2FFFE, 1}, {0x3FFFD, 2},
    {0x3FFFE, 1}, {0xE0001, 0}, {0xE0100, 0}, {0xE01EF, 0}, {0xE01F0, 1}, {0x10FFFF, 1},
};

// Taking no column wins over being wide: 0x3029 and 0x3030 measure 2, but the combining 0x302A
// between them measures 0. Zero width is also not the same as being escaped, since the control
// character 0x00 is escaped and yet counts as 1.
TEST(RouteOutputUnicodeTables, MeasuresDisplayWidthAtRangeEdges) {
  for (const WidthEdge& e : kWidthEdges) {
    EXPECT_EQ(display_width(e.cp), e.columns) << std::hex << "U+" << unsigned{e.cp};
  }
}

}  // namespace
}  // namespace orvane
