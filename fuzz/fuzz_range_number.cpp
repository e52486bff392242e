// Range numbers: any text that the accepted syntax allows must convert to the double that the
// C library's strtod gives in the C locale, bit for bit; any other text must fail, as Empty
// exactly when it is empty. The syntax is matched here by a separate, plain reading of the rule.
//
// Input: the text itself; its first 8 bytes, when it has them, also pick a double whose
// halfway points are tried.

#include <locale.h>
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "loading/range_number.h"
#include "support/fuzz_check.h"

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// The parts of a text that has the accepted form.
struct NumberText {
  std::string_view sign;      // "", "+" or "-"
  std::string_view mantissa;  // digits and point, or a word
  bool is_word = false;
  bool has_exponent = false;
  char exponent_sign = '+';
  std::string_view exponent_digits;
};

// An optional sign, then inf, infinity or nan in any case, or digits with an optional point
// (at least one digit on either side of it), then an optional exponent with at least one digit.
bool match_syntax(std::string_view text, NumberText& parts) {
  std::size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
  parts.sign = text.substr(0, i);
  const std::string_view body = text.substr(i);
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity") ||
      equals_ignoring_case(body, "nan")) {
    parts.mantissa = body;
    parts.is_word = true;
    return true;
  }
  const std::size_t mantissa_begin = i;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) {
    ++i;
    ++digits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      ++i;
      ++digits;
    }
  }
  if (digits == 0) return false;
  parts.mantissa = text.substr(mantissa_begin, i - mantissa_begin);
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    parts.has_exponent = true;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) parts.exponent_sign = text[i++];
    const std::size_t exponent_begin = i;
    while (i < text.size() && is_digit(text[i]))
      ++i;
    if (i == exponent_begin) return false;
    parts.exponent_digits = text.substr(exponent_begin, i - exponent_begin);
  }
  return i == text.size();
}

// The text strtod should see: the exponent written as the value its digits have once digits
// past the point where the value reaches 65536 are dropped.
std::string strtod_text(const NumberText& parts) {
  std::string text(parts.sign);
  text += parts.mantissa;
  if (parts.has_exponent) {
    long exponent = 0;
    for (const char digit : parts.exponent_digits) {
      if (exponent >= 65536) break;
      exponent = exponent * 10 + (digit - '0');
    }
    text += 'e';
    text += parts.exponent_sign;
    text += std::to_string(exponent);
  }
  return text;
}

double strtod_in_c_locale(const std::string& text) {
  // The process locale is never changed here, but strtod_l makes the C locale explicit.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  FUZZ_CHECK(c_locale != locale_t{}, "newlocale failed");
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, c_locale);
  FUZZ_CHECK(end == text.c_str() + text.size(), "strtod stopped early in \"%s\"", text.c_str());
  return value;
}

void check_text(std::string_view text) {
  const orvane::Expected<double, orvane::NumberError> parsed = orvane::parse_range_number(text);

  NumberText parts;
  if (!match_syntax(text, parts)) {
    FUZZ_CHECK(!parsed, "a text outside the syntax converted to %.17g", *parsed);
    const orvane::NumberError expected =
        text.empty() ? orvane::NumberError::Empty : orvane::NumberError::Invalid;
    FUZZ_CHECK(parsed.error() == expected, "wrong error kind for a text of %zu bytes", text.size());
    return;
  }

  const std::string reference_text = strtod_text(parts);
  FUZZ_CHECK(parsed.has_value(), "\"%s\" was refused", reference_text.c_str());
  const double expected = strtod_in_c_locale(reference_text);
  const double actual = *parsed;
  if (std::isnan(expected)) {
    FUZZ_CHECK(std::isnan(actual) && std::signbit(actual) == std::signbit(expected),
               "\"%s\": got %.17g, want a NaN of sign bit %d", reference_text.c_str(), actual,
               std::signbit(expected) ? 1 : 0);
  } else {
    FUZZ_CHECK(std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected),
               "\"%s\": got %a, want %a", reference_text.c_str(), actual, expected);
  }
}

// Random texts almost never land on the hard cases of rounding, so the first 8 bytes also name
// a double, and the exact decimal value halfway to the next double up is checked, as written
// and nudged by one unit of its last digit either way. The halfway value needs one bit more
// than a double has, and fits a long double exactly; printf writes that in full.
void check_halfway_texts(const std::uint8_t* data, std::size_t size) {
  static_assert(std::numeric_limits<long double>::digits >= 54);
  if (size < 8) return;
  std::uint64_t bits;
  std::memcpy(&bits, data, sizeof bits);
  const double low = std::bit_cast<double>(bits);
  if (!std::isfinite(low) || std::fabs(low) == std::numeric_limits<double>::max()) return;
  const double high = std::nextafter(low, low < 0 ? -INFINITY : INFINITY);
  const long double halfway = (static_cast<long double>(low) + high) / 2;
  // 800 digits hold every halfway value in full: the longest, 2^-1075, has 752.
  char printed[900];
  const int length = std::snprintf(printed, sizeof printed, "%.800Le", halfway);
  FUZZ_CHECK(length > 0 && static_cast<std::size_t>(length) < sizeof printed, "snprintf");
  const std::string_view full(printed, static_cast<std::size_t>(length));
  const std::size_t exponent_at = full.find('e');
  std::string digits(full.substr(0, exponent_at));
  const std::string_view exponent = full.substr(exponent_at);
  while (digits.back() == '0')
    digits.pop_back();
  if (digits.back() == '.') digits.pop_back();

  check_text(digits + std::string(exponent));
  check_text(digits + (digits.find('.') == std::string::npos ? ".1" : "1") + std::string(exponent));
  if (digits.back() > '0' && digits.back() <= '9') {
    std::string below = digits;
    --below.back();
    check_text(below + std::string(exponent));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_text(orvane::testing::as_text(data, size));
  check_halfway_texts(data, size);
  return 0;
}
