/*
 * Checks the UTF-8 functions in three ways: against a table of prefixes worked out by hand,
 * against the reference decoder over large sets of byte sequences, and by decoding a known text
 * step by step. The first two judge a text by the length of its valid prefix. The table names the
 * case that fails; the comparisons print its bytes.
 */
#include "common/utf8.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/reference_utf8.h"

namespace orvane {
namespace {

struct PrefixCase {
  std::string_view name;
  std::string_view text;
  std::size_t valid_prefix;
};

// The text with a NUL passes its length, as a string_view made from a plain literal ends at the
// first NUL. A hex escape takes in all hex digits that follow, so "\x80" must be split from
// "abcdefgh".
constexpr PrefixCase kPrefixCases[] = {
    {"empty", "", 0},
    {"ASCII", "Sat12,GW", 8},
    {"NUL and DEL are ASCII", std::string_view("a\0\x7F", 3), 3},
    {"two bytes, lowest", "\xC2\x80", 2},
    {"two bytes, highest", "\xDF\xBF", 2},
    {"three bytes, lowest", "\xE0\xA0\x80", 3},
    {"three bytes below the surrogates", "\xED\x9F\xBF", 3},
    {"three bytes above the surrogates", "\xEE\x80\x80", 3},
    {"three bytes, highest", "\xEF\xBF\xBF", 3},
    {"four bytes, lowest", "\xF0\x90\x80\x80", 4},
    {"four bytes, U+10FFFF", "\xF4\x8F\xBF\xBF", 4},
    {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9B\xB0z", 11},
    // Overlong forms.
    {"overlong NUL", "\xC0\x80", 0},
    {"overlong two bytes", "ab\xC1\xBF", 2},
    {"overlong three bytes", "\xE0\x9F\xBF", 0},
    {"overlong four bytes", "x\xF0\x8F\xBF\xBF", 1},
    // Surrogates.
    {"high surrogate", "\xED\xA0\x80", 0},
    {"low surrogate", "ok\xED\xBF\xBF", 2},
    // Beyond U+10FFFF.
    {"U+110000", "\xF4\x90\x80\x80", 0},
    {"lead F5", "\xF5\x80\x80\x80", 0},
    {"lead FF", "abc\xFF", 3},
    {"lead FE", "\xFE", 0},
    // Truncated sequences, at the end and before ASCII.
    {"truncated two bytes", "a\xC3", 1},
    {"truncated three bytes", "ab\xE2\x82", 2},
    {"truncated four bytes", "\xF0\x9F\x98", 0},
    {"truncated before ASCII", "\xE2\x82z", 0},
    {"bad second byte", "\xE2\x28\xA1", 0},
    {"bad third byte", "\xE2\x82\x28", 0},
    {"bad fourth byte", "\xF0\x9F\x98\x28", 0},
    // Stray continuation bytes.
    {"stray continuation", "\x80", 0},
    {"stray after a sequence", "\xC3\xA9\xBF", 2},
    // Positions that the word-at-a-time path reaches.
    {"bad byte after eight ASCII", "12345678\xFF", 8},
    {"bad byte after seven ASCII",
     "1234567\x80"
     "abcdefgh",
     7},
    {"sequence across a word",
     "1234567\xC3\xA9"
     "abcdefgh\xC3",
     17},
    {"long valid",
     "abcdefghij\xE2\x82\xAC"
     "klmnopqrstuvwxyz",
     29},
};

TEST(Utf8ValidPrefix, Table) {
  for (const PrefixCase& test : kPrefixCases) {
    EXPECT_EQ(utf8_valid_prefix(test.text), test.valid_prefix) << test.name;
    // A text is valid as a whole exactly when its valid prefix is all of it, which makes the empty
    // text valid.
    EXPECT_EQ(is_valid_utf8(test.text), test.valid_prefix == test.text.size()) << test.name;
  }
}

// The slow, plain reference decoder the fuzz targets also use.
using testing::reference_utf8_prefix;

TEST(Utf8ValidPrefix, AllSequencesOfUpToThreeBytes) {
  // One buffer serves all three lengths: the views of one and two bytes shut out what earlier
  // rounds left behind them. ASSERT stops at the first mismatch, which matters with 256^3 =
  // 16,777,216 three-byte texts.
  std::string text(3, '\0');
  for (int a = 0; a < 256; ++a) {
    text[0] = static_cast<char>(a);
    ASSERT_EQ(utf8_valid_prefix(std::string_view(text).substr(0, 1)),
              reference_utf8_prefix(std::string_view(text).substr(0, 1)));
    for (int b = 0; b < 256; ++b) {
      text[1] = static_cast<char>(b);
      ASSERT_EQ(utf8_valid_prefix(std::string_view(text).substr(0, 2)),
                reference_utf8_prefix(std::string_view(text).substr(0, 2)))
          << a << " " << b;
      for (int c = 0; c < 256; ++c) {
        text[2] = static_cast<char>(c);
        ASSERT_EQ(utf8_valid_prefix(text), reference_utf8_prefix(text))
            << a << " " << b << " " << c;
      }
    }
  }
}

TEST(Utf8ValidPrefix, FourByteSequencesAtEveryWordOffset) {
  // Every lead byte with the bytes that sit on a boundary of some rule, placed after 0 to 9
  // ASCII bytes so that both the byte and the word paths meet them.
  constexpr unsigned char kFollow[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                       0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xF0, 0xF4, 0xF5, 0xFF};
  for (std::size_t offset = 0; offset < 10; ++offset) {
    std::string text(offset, 'a');
    // The text is 4 to 13 bytes long, and the loops overwrite the four added here. When the lead
    // promises fewer than four bytes, the rest are judged as sequences of their own: C2 80 41 FF
    // gives offset + 3.
    text.resize(offset + 4);
    for (int lead = 0x80; lead < 256; ++lead) {
      text[offset] = static_cast<char>(lead);
      for (const unsigned char b : kFollow) {
        text[offset + 1] = static_cast<char>(b);
        for (const unsigned char c : kFollow) {
          text[offset + 2] = static_cast<char>(c);
          for (const unsigned char d : kFollow) {
            text[offset + 3] = static_cast<char>(d);
            ASSERT_EQ(utf8_valid_prefix(text), reference_utf8_prefix(text))
                << offset << ": " << lead << " " << int{b} << " " << int{c} << " " << int{d};
          }
        }
      }
    }
  }
}

TEST(Utf8DecodeNext, CodePointsAndAdvance) {
  const std::string_view text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9B\xB0\xF4\x8F\xBF\xBF";
  // Each pair holds a code point and the position just after it, so the lengths add up: 1, 1 + 2 =
  // 3, 3 + 3 = 6, 6 + 4 = 10, 10 + 4 = 14.
  const std::vector<std::pair<char32_t, std::size_t>> expected = {
      {U'A', 1}, {U'\u00E9', 3}, {U'\u20AC', 6}, {U'\U0001F6F0', 10}, {U'\U0010FFFF', 14}};
  // Declared outside the loop because utf8_decode_next moves it on to the next sequence.
  std::size_t pos = 0;
  for (const auto& [code_point, after] : expected) {
    EXPECT_EQ(utf8_decode_next(text, pos), code_point);
    EXPECT_EQ(pos, after);
  }
}

}  // namespace
}  // namespace orvane
