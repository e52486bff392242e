#pragma once
// A UTF-8 decoder written apart from the library's, the one reference that the tests and the
// fuzz targets judge the library's answers by. It is slow and plain on purpose: it gathers the
// bits a lead byte promises, then refuses overlong forms, surrogates and values past U+10FFFF
// by looking at the value, where the library looks at byte ranges.

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvane::testing {

struct DecodedUtf8 {
  char32_t code_point;
  std::size_t length;  // bytes, 1 to 4
};

// Decodes the sequence at text[pos]; nothing for an ill-formed sequence.
// REQUIRES: pos < text.size().
std::optional<DecodedUtf8> reference_decode_utf8(std::string_view text, std::size_t pos);

// Bytes of `text` before its first ill-formed sequence; text.size() when all of it is UTF-8.
std::size_t reference_utf8_prefix(std::string_view text);

inline bool reference_is_utf8(std::string_view text) {
  return reference_utf8_prefix(text) == text.size();
}

}  // namespace orvane::testing
