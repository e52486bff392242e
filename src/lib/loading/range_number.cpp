#include "range_number.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>

namespace orvane {
namespace {

// Exponent digits stop counting once their value reaches this.
constexpr int kExponentCap = 65536;

// Significant digits kept when a mantissa has to be copied. Every halfway point between two
// doubles has at most 767 significant digits, so a copy of 800 digits plus one nonzero digit
// standing for any nonzero rest lies on the same side of each of them as the whole text.
constexpr std::size_t kKeptDigits = 800;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool is_digit(char c) noexcept {
  return static_cast<unsigned>(c - '0') < 10U;
}

// True if [first, last) spells `word` (lower case) in any mix of letter cases.
bool matches_word(const char* first, const char* last, std::string_view word) noexcept {
  if (static_cast<std::size_t>(last - first) != word.size()) return false;
  for (char expected : word) {
    // OR-ing 0x20 folds only A-Z onto a-z; no other byte lands in a-z.
    if ((*first++ | 0x20) != expected) return false;
  }
  return true;
}

// The leading nonzero digit of a checked mantissa and the power of ten it stands for, so that
// the mantissa lies in [10^power, 10^(power + 1)). `digit` is null for a mantissa of zeros.
struct LeadingDigit {
  const char* digit;
  std::int64_t power;
};

LeadingDigit find_leading_digit(const char* first, const char* last,
                                std::size_t integer_digits) noexcept {
  std::int64_t power = static_cast<std::int64_t>(integer_digits) - 1;
  for (const char* p = first; p != last; ++p) {
    if (*p == '.') continue;
    if (*p != '0') return {p, power};
    --power;
  }
  return {nullptr, 0};
}

// from_chars gives no value on overflow or underflow; a positive decimal power means overflow.
double out_of_range_value(std::int64_t decimal_power) noexcept {
  return decimal_power > 0 ? kInfinity : 0.0;
}

// The value of a mantissa whose exponent text had digits past the cap, read with the capped
// `exponent` instead: only the significant digits and a plain exponent go to from_chars.
double convert_capped(const char* first, const char* last, std::size_t integer_digits,
                      std::int64_t exponent) noexcept {
  const LeadingDigit leading = find_leading_digit(first, last, integer_digits);
  if (leading.digit == nullptr) return 0.0;
  const std::int64_t decimal_power = leading.power + exponent;
  // Far outside [DBL_TRUE_MIN / 2, DBL_MAX] the answer needs no digits at all; this also
  // keeps the rewritten exponent small.
  if (decimal_power > 310) return kInfinity;
  if (decimal_power < -330) return 0.0;

  char buffer[kKeptDigits + 1 + 1 + 24];
  std::size_t kept = 0;
  const char* p = leading.digit;
  for (; p != last && kept < kKeptDigits; ++p) {
    if (*p != '.') buffer[kept++] = *p;
  }
  for (; p != last; ++p) {
    if (*p != '.' && *p != '0') {
      buffer[kept++] = '1';
      break;
    }
  }
  buffer[kept] = 'e';
  // The kept digits read as an integer d1...dk, worth d1.d2...dk times 10^decimal_power.
  const std::int64_t rewritten = decimal_power - static_cast<std::int64_t>(kept - 1);
  char* const end = std::to_chars(buffer + kept + 1, buffer + sizeof buffer, rewritten).ptr;

  double value = 0.0;
  if (std::from_chars(buffer, end, value).ec == std::errc::result_out_of_range) {
    return out_of_range_value(decimal_power);
  }
  return value;
}

}  // namespace

std::string_view number_error_message(NumberError error) noexcept {
  switch (error) {
    case NumberError::Empty:
      return "cannot parse float from empty string";
    case NumberError::Invalid:
      break;
  }
  return "invalid float literal";
}

Expected<double, NumberError> parse_range_number(std::string_view text) noexcept {
  // The common case first, in one tight pass: unsigned digits with at most one point and at
  // most 19 digits, so the integer they spell is exact; then one exact IEEE division.
  if (text.size() <= 20) {
    const char* const s = text.data();
    const std::size_t n = text.size();
    std::uint64_t digits = 0;
    std::size_t point = n;
    std::size_t i = 0;
    for (; i < n; ++i) {
      const auto digit = static_cast<unsigned char>(s[i] - '0');
      if (digit < 10) {
        digits = digits * 10 + digit;
      } else if (s[i] != '.' || point != n) {
        break;
      } else {
        point = i;
      }
    }
    const std::size_t digit_count = n - (point != n ? 1 : 0);
    if (i == n && digit_count > 0 && digit_count <= 19 && digits <= (std::uint64_t{1} << 53)) {
      const auto mantissa = static_cast<double>(digits);
      return point == n ? mantissa : mantissa / kPowersOfTen[n - point - 1];
    }
  }
  if (text.empty()) return unexpected(NumberError::Empty);
  const char* p = text.data();
  const char* const last = p + text.size();
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  const char* const body = p;
  const auto signed_value = [negative](double value) { return negative ? -value : value; };

  if (p != last && !is_digit(*p) && *p != '.') {
    if (matches_word(body, last, "inf") || matches_word(body, last, "infinity")) {
      return signed_value(kInfinity);
    }
    if (matches_word(body, last, "nan")) {
      return signed_value(std::numeric_limits<double>::quiet_NaN());
    }
    return unexpected(NumberError::Invalid);
  }

  // The digits are also gathered into an integer; it is exact while there are at most 19.
  std::uint64_t digits = 0;
  while (p != last && is_digit(*p)) {
    digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
  }
  const auto integer_digits = static_cast<std::size_t>(p - body);
  std::size_t fraction_digits = 0;
  if (p != last && *p == '.') {
    const char* const fraction = ++p;
    while (p != last && is_digit(*p)) {
      digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
    }
    fraction_digits = static_cast<std::size_t>(p - fraction);
  }
  if (integer_digits + fraction_digits == 0) return unexpected(NumberError::Invalid);
  const char* const mantissa_end = p;

  bool exponent_negative = false;
  int exponent = 0;
  bool exponent_capped = false;
  if (p != last && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != last && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    const char* const exponent_digits = p;
    for (; p != last && is_digit(*p); ++p) {
      if (exponent < kExponentCap) {
        exponent = exponent * 10 + (*p - '0');
      } else {
        exponent_capped = true;
      }
    }
    if (p == exponent_digits) return unexpected(NumberError::Invalid);
  }
  if (p != last) return unexpected(NumberError::Invalid);
  const std::int64_t signed_exponent = exponent_negative ? -exponent : exponent;

  if (exponent_capped) {
    return signed_value(convert_capped(body, mantissa_end, integer_digits, signed_exponent));
  }
  // Exact fast path: an integer below 2^53 and a power of ten up to 10^22 are both exact
  // doubles, so one IEEE multiplication or division rounds the true value correctly.
  const std::int64_t power = signed_exponent - static_cast<std::int64_t>(fraction_digits);
  if (integer_digits + fraction_digits <= 19 && digits <= (std::uint64_t{1} << 53) &&
      power >= -22 && power <= 22) {
    const auto mantissa = static_cast<double>(digits);
    return signed_value(power < 0 ? mantissa / kPowersOfTen[-power]
                                  : mantissa * kPowersOfTen[power]);
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(body, last, value);
  if (error == std::errc::result_out_of_range) {
    const LeadingDigit leading = find_leading_digit(body, mantissa_end, integer_digits);
    value = leading.digit == nullptr ? 0.0 : out_of_range_value(leading.power + signed_exponent);
  } else if (error != std::errc() || end != last) {
    // Unreachable for text that passed the checks above; kept so a library surprise is an
    // error rather than a wrong number.
    return unexpected(NumberError::Invalid);
  }
  return signed_value(value);
}

}  // namespace orvane
