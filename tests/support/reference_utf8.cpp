/*
 * Decodes one sequence by arithmetic on its value, and measures the well-formed start of a text by
 * repeating that from where each sequence ended.
 */
#include "support/reference_utf8.h"

namespace orvane::testing {

std::optional<DecodedUtf8> reference_decode_utf8(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length;
  char32_t value;
  if (lead < 0x80) return DecodedUtf8{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return std::nullopt;
  }
  // Subtracting from the size cannot wrap while pos < text.size(), which the caller guarantees.
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    value = value << 6 | (byte & 0x3Fu);
  }
  // Indexed by length; entries 0 and 1 are filler, as one-byte sequences have returned already. C1
  // BF gathers to 0x7F, below the 0x80 of length 2, and is refused.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return DecodedUtf8{value, length};
}

std::size_t reference_utf8_prefix(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<DecodedUtf8> decoded = reference_decode_utf8(text, pos);
    if (!decoded) return pos;
    pos += decoded->length;
  }
  return pos;
}

}  // namespace orvane::testing
