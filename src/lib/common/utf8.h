#pragma once
// UTF-8 well-formedness and decoding, shared by the argument check, the link-file reader and
// the quoted form of names.

#include <cstddef>
#include <string_view>

namespace orvane {

// Returns the number of bytes before the first ill-formed sequence of `text`, or text.size()
// when all of it is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
// Does not allocate.
std::size_t utf8_valid_prefix(std::string_view text) noexcept;

inline bool is_valid_utf8(std::string_view text) noexcept {
  return utf8_valid_prefix(text) == text.size();
}

// Decodes the code point that starts at text[pos] and advances pos past it.
// REQUIRES: text is well-formed UTF-8 and pos < text.size() is the start of a sequence.
char32_t utf8_decode_next(std::string_view text, std::size_t& pos) noexcept;

}  // namespace orvane
