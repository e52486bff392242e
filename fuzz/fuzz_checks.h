#pragma once
// What the fuzz targets share: a check that stops the run loudly, and a UTF-8 decoder written
// apart from the library's, so that the library's answers are judged by a second opinion.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

// A broken property ends the process with abort(): libFuzzer saves the input that did it, and
// the replay test fails. Checks stay on in every build type, unlike assert().
#define FUZZ_CHECK(condition, ...)                                                         \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #condition); \
      std::fprintf(stderr, __VA_ARGS__);                                                   \
      std::fputc('\n', stderr);                                                            \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)

namespace orvane::fuzz {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes the sequence at text[pos]: gathers the bits a lead byte promises, then refuses
// overlong forms, surrogates and values past U+10FFFF by looking at the value, not at byte
// ranges. Nothing for an ill-formed sequence.
inline std::optional<Decoded> decode_utf8(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length;
  char32_t value;
  if (lead < 0x80) return Decoded{lead, 1};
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
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    value = value << 6 | (byte & 0x3Fu);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{value, length};
}

// Bytes of `text` before its first ill-formed sequence; text.size() when all of it is UTF-8.
inline std::size_t valid_utf8_prefix(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<Decoded> decoded = decode_utf8(text, pos);
    if (!decoded) return pos;
    pos += decoded->length;
  }
  return pos;
}

inline bool valid_utf8(std::string_view text) {
  return valid_utf8_prefix(text) == text.size();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace orvane::fuzz
