#pragma once
// Text as orvane reads and shows it: UTF-8 checking and decoding, the quoted form in which every
// name and path is written (routes and diagnostics alike), and a character's width on a
// terminal. Unicode properties are those of Unicode 14.0.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// The number of bytes before the first ill-formed sequence of `text`, or text.size() when all
// of it is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF). Does not
// allocate.
std::size_t utf8_valid_prefix(std::string_view text) noexcept;

inline bool is_valid_utf8(std::string_view text) noexcept {
  return utf8_valid_prefix(text) == text.size();
}

// Decodes the code point that starts at text[pos] and advances pos past it.
// REQUIRES: text is well-formed UTF-8 and pos < text.size() is the start of a sequence.
char32_t utf8_decode_next(std::string_view text, std::size_t& pos) noexcept;

// Appends the quoted form of `name` to `out`: a quotation mark, each character as itself or
// escaped (\t \n \r \" \\, or \u{hex} for Grapheme_Extend and non-printable characters), then
// a quotation mark. Every name and path a diagnostic shows is written so, one line each; a
// byte that is not part of well-formed UTF-8 (possible in a path or a field) is written \xNN.
void append_quoted_form(std::string& out, std::string_view name);

inline std::string quoted_form(std::string_view name) {
  std::string out;
  append_quoted_form(out, name);
  return out;
}

// The terminal columns `cp` takes: 0 when it has Grapheme_Extend=Yes or general category Cf
// (it joins the character before it), else 2 when its East_Asian_Width is W or F, else 1.
// Controls count 1 here; text meant for a terminal escapes them first.
std::size_t display_width(char32_t cp) noexcept;

}  // namespace orvane
