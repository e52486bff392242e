/*
 * Finds how much of a text is well-formed UTF-8 and decodes characters one at a time. The prefix
 * length equals the text's size when all of it is valid; otherwise it is the offset where the
 * first malformed or cut-off sequence starts. The decoder checks neither bounds nor bytes, so its
 * caller must keep pos at the start of a character, inside text that has passed the validity
 * check.
 */
#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace orvane {

std::size_t utf8_valid_prefix(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: the common case for names and numbers.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 fall through to the rejecting branch: they could only encode values below U+0080,
    // which take one byte.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return i;
    }
    if (i + 1 >= n || s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k < len; ++k) {
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return i;
    }
    i += len;
  }
  return n;
}

char32_t utf8_decode_next(std::string_view text, std::size_t& pos) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char b = s[pos];
  if (b < 0x80) {
    ++pos;
    return b;
  }
  if (b < 0xE0) {
    const char32_t cp = (char32_t{b} & 0x1Fu) << 6 | (char32_t{s[pos + 1]} & 0x3Fu);
    pos += 2;
    return cp;
  }
  if (b < 0xF0) {
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
    const char32_t cp = (char32_t{b} & 0x0Fu) << 12 | (char32_t{s[pos + 1]} & 0x3Fu) << 6 |
                        (char32_t{s[pos + 2]} & 0x3Fu);
    pos += 3;
    return cp;
  }
  const char32_t cp = (char32_t{b} & 0x07u) << 18 | (char32_t{s[pos + 1]} & 0x3Fu) << 12 |
                      (char32_t{s[pos + 2]} & 0x3Fu) << 6 | (char32_t{s[pos + 3]} & 0x3Fu);
  pos += 4;
  return cp;
}

}  // namespace orvane
