// The quoted form of a name: whatever the name, the form is one clean line of UTF-8 text that
// reads back to the name exactly. Characters whose treatment is certain without the Unicode
// tables (ASCII, C1 controls, separators, private use, well-known marks and letters) are also
// checked for the one form they must take.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "output/quoted_form.h"
#include "support/fuzz_check.h"
#include "support/reference_utf8.h"

namespace {

using orvane::testing::reference_decode_utf8;

struct Range {
  char32_t first;
  char32_t last;
};

bool in_ranges(char32_t cp, const Range* ranges, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (cp >= ranges[i].first && cp <= ranges[i].last) return true;
  }
  return false;
}

// Not printable (controls, format characters, separators, private use, noncharacters and
// code points unassigned since long before Unicode 14.0) or Grapheme_Extend: never raw.
constexpr Range kAlwaysEscaped[] = {
    {0x80, 0x9F},       {0xA0, 0xA0},        {0xAD, 0xAD},     {0x300, 0x36F},   {0x378, 0x379},
    {0x380, 0x383},     {0x38B, 0x38B},      {0x38D, 0x38D},   {0x3A2, 0x3A2},   {0x483, 0x489},
    {0x600, 0x605},     {0x61C, 0x61C},      {0x6DD, 0x6DD},   {0x70F, 0x70F},   {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F},
    {0x20D0, 0x20F0},   {0x3000, 0x3000},    {0xE000, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},    {0xFF9E, 0xFF9F}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE007F},
    {0xE0100, 0xE01EF}, {0xF0000, 0x10FFFF},
};

// Assigned, printable and not Grapheme_Extend in Unicode 14.0: always raw.
constexpr Range kAlwaysRaw[] = {
    {0xA1, 0xAC},       {0xAE, 0x2FF},      {0x370, 0x377},     {0x391, 0x3A1},
    {0x3A3, 0x3FF},     {0x400, 0x482},     {0x2010, 0x2027},   {0x20AC, 0x20AC},
    {0x4E00, 0x9FFF},   {0xAC00, 0xD7A3},   {0xFF01, 0xFF5E},   {0xFF61, 0xFF9D},
    {0x10000, 0x1000B}, {0x1D400, 0x1D454}, {0x1F600, 0x1F64F}, {0x20000, 0x2A6D6},
};

bool always_escaped(char32_t cp) {
  // Every plane's last two code points are noncharacters.
  if ((cp & 0xFFFE) == 0xFFFE) return true;
  return in_ranges(cp, kAlwaysEscaped, std::size(kAlwaysEscaped));
}

bool always_raw(char32_t cp) {
  return in_ranges(cp, kAlwaysRaw, std::size(kAlwaysRaw));
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads "\u{...}" at form[pos] (pos at the backslash): lower-case hex digits without leading
// zeros naming a Unicode scalar value. Advances pos past the closing brace.
std::optional<char32_t> read_unicode_escape(std::string_view form, std::size_t& pos) {
  if (form.substr(pos, 3) != "\\u{") return std::nullopt;
  std::size_t i = pos + 3;
  const std::size_t digits_begin = i;
  char32_t value = 0;
  for (; i < form.size() && form[i] != '}'; ++i) {
    const char c = form[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (i - digits_begin == 6) return std::nullopt;
    value = value * 16 + digit;
  }
  const std::size_t digit_count = i - digits_begin;
  if (i == form.size() || digit_count == 0) return std::nullopt;
  if (digit_count > 1 && form[digits_begin] == '0') return std::nullopt;
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  pos = i + 1;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name = orvane::testing::as_text(data, size);
  // The function requires UTF-8, as every name is by the time it is written.
  if (!orvane::testing::reference_is_utf8(name)) return 0;

  const std::string form = orvane::quoted_form(name);
  FUZZ_CHECK(orvane::testing::reference_is_utf8(form), "the quoted form is not UTF-8");
  FUZZ_CHECK(form.size() >= 2 && form.front() == '"' && form.back() == '"',
             "the quoted form is not enclosed in quotation marks");
  {
    std::string appended = "prefix";
    orvane::append_quoted_form(appended, name);
    FUZZ_CHECK(appended == "prefix" + form, "appending changed what was already there");
  }

  std::string read_back;
  std::size_t pos = 1;
  const std::size_t end = form.size() - 1;
  while (pos < end) {
    const char byte = form[pos];
    FUZZ_CHECK(byte != '"', "a bare quotation mark at byte %zu", pos);
    if (byte == '\\') {
      FUZZ_CHECK(pos + 1 < end, "a backslash ends the quoted form");
      const char letter = form[pos + 1];
      const char* const letter_escapes = "t\tn\nr\r\"\"\\\\";
      bool found = false;
      for (std::size_t i = 0; letter_escapes[i] != '\0'; i += 2) {
        if (letter == letter_escapes[i]) {
          read_back += letter_escapes[i + 1];
          pos += 2;
          found = true;
          break;
        }
      }
      if (found) continue;
      const std::optional<char32_t> escaped = read_unicode_escape(form, pos);
      FUZZ_CHECK(escaped.has_value() && pos <= end, "a malformed escape at byte %zu", pos);
      const char32_t cp = *escaped;
      FUZZ_CHECK(cp != '\t' && cp != '\n' && cp != '\r' && cp != '"' && cp != '\\',
                 "U+%04X has a letter escape but was written as \\u{...}", unsigned{cp});
      FUZZ_CHECK(!(cp >= 0x20 && cp <= 0x7E), "printable ASCII U+%04X was escaped", unsigned{cp});
      FUZZ_CHECK(!always_raw(cp), "printable U+%04X was escaped", unsigned{cp});
      append_utf8(read_back, cp);
      continue;
    }
    const std::optional<orvane::testing::DecodedUtf8> decoded = reference_decode_utf8(form, pos);
    FUZZ_CHECK(decoded.has_value(), "ill-formed UTF-8 inside the quoted form");
    const char32_t cp = decoded->code_point;
    FUZZ_CHECK(cp >= 0x20 && cp != 0x7F, "raw control character U+%04X", unsigned{cp});
    FUZZ_CHECK(cp != 0x2028 && cp != 0x2029, "raw line or paragraph separator U+%04X",
               unsigned{cp});
    FUZZ_CHECK(!always_escaped(cp), "U+%04X should have been escaped", unsigned{cp});
    read_back.append(form, pos, decoded->length);
    pos += decoded->length;
  }
  FUZZ_CHECK(read_back == name, "the quoted form does not read back to the name");
  return 0;
}
