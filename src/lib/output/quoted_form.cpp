#include "output/quoted_form.h"

#include <cstddef>

#include "common/utf8.h"
#include "output/unicode_tables.h"

namespace orvane {
namespace {

// Printable ASCII that is written as itself: everything from SPACE to '~' but the two
// characters that take a backslash.
constexpr bool is_plain_ascii(unsigned char c) noexcept {
  return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
}

void append_unicode_escape(std::string& out, char32_t cp) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  char digits[8];  // U+10FFFF needs six
  std::size_t count = 0;
  do {
    digits[count++] = kHexDigits[cp & 0xFu];
    cp >>= 4;
  } while (cp != 0);
  out.append("\\u{");
  while (count > 0)
    out.push_back(digits[--count]);
  out.push_back('}');
}

// \xNN: a byte that is not part of well-formed UTF-8.
void append_byte_escape(std::string& out, unsigned char byte) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  out.append("\\x");
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xFu]);
}

}  // namespace

void append_quoted_form(std::string& out, std::string_view name) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < name.size()) {
    // Most names are plain ASCII from end to end: hand each run over in one append.
    std::size_t run_end = pos;
    while (run_end < name.size() && is_plain_ascii(static_cast<unsigned char>(name[run_end]))) {
      ++run_end;
    }
    out.append(name.data() + pos, run_end - pos);
    pos = run_end;
    if (pos == name.size()) break;

    const std::size_t start = pos;
    const auto lead = static_cast<unsigned char>(name[pos]);
    if (lead >= 0x80) {
      // A byte that starts no well-formed sequence is shown as itself in hexadecimal.
      const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      if (utf8_valid_prefix(name.substr(pos, length)) < length) {
        append_byte_escape(out, lead);
        ++pos;
        continue;
      }
    }
    const char32_t cp = utf8_decode_next(name, pos);
    switch (cp) {
      case U'\t':
        out.append("\\t");
        break;
      case U'\n':
        out.append("\\n");
        break;
      case U'\r':
        out.append("\\r");
        break;
      case U'"':
        out.append("\\\"");
        break;
      case U'\\':
        out.append("\\\\");
        break;
      default:
        if (needs_unicode_escape(cp)) {
          append_unicode_escape(out, cp);
        } else {
          out.append(name.data() + start, pos - start);
        }
        break;
    }
  }
  out.push_back('"');
}

}  // namespace orvane
