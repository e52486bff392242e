#include "loading/range_number.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

#include "common/powers_of_ten.h"

namespace orvane {
namespace {

// Exponent digits stop counting once their value reaches this.
constexpr int kExponentCap = 65536;

// Significant digits kept when a mantissa has to be copied. Every halfway point between two
// doubles has at most 767 significant digits, so a copy of 800 digits plus one nonzero digit
// standing for any nonzero rest lies on the same side of each of them as the whole text.
constexpr std::size_t kKeptDigits = 800;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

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
[[gnu::noinline]] double convert_capped(const char* first, const char* last,
                                        std::size_t integer_digits,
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

enum class Special : unsigned char { None, Infinity, NaN };

// A number's text, scanned once: everything the conversions below need, so none of them reads
// the text's syntax again.
struct DecimalText {
  bool negative = false;
  Special special = Special::None;
  const char* body = nullptr;          // after the sign
  const char* mantissa_end = nullptr;  // where the exponent (or the text) begins
  std::size_t integer_digits = 0;
  std::size_t fraction_digits = 0;
  // The mantissa's digits as an integer, exact while there are at most 19 of them.
  std::uint64_t digits = 0;
  std::int64_t exponent = 0;  // as written, capped at kExponentCap
  bool exponent_capped = false;
};

// Scans the words inf, infinity and nan, in any case. Out of line: they are rare, and the
// reader inlines the common case.
[[gnu::noinline]] bool scan_special(const char* first, const char* last,
                                    DecimalText& out) noexcept {
  if (matches_word(first, last, "inf") || matches_word(first, last, "infinity")) {
    out.special = Special::Infinity;
    return true;
  }
  out.special = Special::NaN;
  return matches_word(first, last, "nan");
}

// Scans [first, last) by the number syntax into `out`. Returns false for text outside it.
// REQUIRES: first != last.
bool scan_decimal(const char* first, const char* last, DecimalText& out) noexcept {
  const char* p = first;
  out.negative = *p == '-';
  if (out.negative || *p == '+') ++p;
  out.body = p;
  if (p != last && !is_digit(*p) && *p != '.') return scan_special(p, last, out);
  std::uint64_t digits = 0;
  while (p != last && is_digit(*p)) {
    digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
  }
  out.integer_digits = static_cast<std::size_t>(p - out.body);
  if (p != last && *p == '.') {
    const char* const fraction = ++p;
    while (p != last && is_digit(*p)) {
      digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
    }
    out.fraction_digits = static_cast<std::size_t>(p - fraction);
  }
  out.digits = digits;
  if (out.integer_digits + out.fraction_digits == 0) return false;
  out.mantissa_end = p;

  if (p != last && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exponent_negative = false;
    if (p != last && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    const char* const exponent_digits = p;
    int exponent = 0;
    for (; p != last && is_digit(*p); ++p) {
      if (exponent < kExponentCap) {
        exponent = exponent * 10 + (*p - '0');
      } else {
        out.exponent_capped = true;
      }
    }
    if (p == exponent_digits) return false;
    out.exponent = exponent_negative ? -exponent : exponent;
  }
  return p == last;
}

// The general path, for numbers the fast path cannot take exactly. Kept out of line so that
// the common case stays small enough to inline into the reader.
// Returns the magnitude; the caller applies the sign. REQUIRES: scan_decimal accepted the text.
[[gnu::noinline]] Expected<double, NumberError> convert_by_from_chars(const DecimalText& decimal,
                                                                      const char* last) noexcept {
  double value = 0.0;
  const auto [end, error] = std::from_chars(decimal.body, last, value);
  if (error == std::errc::result_out_of_range) {
    const LeadingDigit leading =
        find_leading_digit(decimal.body, decimal.mantissa_end, decimal.integer_digits);
    value = leading.digit == nullptr ? 0.0 : out_of_range_value(leading.power + decimal.exponent);
  } else if (error != std::errc() || end != last) {
    // Unreachable for text that scan_decimal accepted; kept so a library surprise is an error
    // rather than a wrong number.
    return unexpected(NumberError::Invalid);
  }
  return value;
}

// The short form of ±digits * 10^power when it has one: trailing zeros are shed and an integer
// scaled up, which leaves the real number, and so its correctly rounded double, the same.
// REQUIRES: digits is exact (at most 19 digits were read).
std::optional<HopRange> short_form(bool negative, std::uint64_t digits,
                                   std::int64_t power) noexcept {
  constexpr std::int64_t kMostScale = HopRange::kMostScale;
  // Zero is zero at any power; the loops below then run at most 19 and 9 times.
  if (digits == 0) return HopRange::of_decimal(negative, 0, 0);
  while (power < 0 && (digits > HopRange::kMostDigits || power < -kMostScale) && digits % 10 == 0) {
    digits /= 10;
    ++power;
  }
  while (power > 0 && digits <= HopRange::kMostDigits / 10) {
    digits *= 10;
    --power;
  }
  if (digits > HopRange::kMostDigits || power > 0 || power < -kMostScale) return std::nullopt;
  return HopRange::of_decimal(negative, static_cast<std::uint32_t>(digits),
                              static_cast<unsigned>(-power));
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

Expected<HopRange, NumberError> parse_range(std::string_view text) noexcept {
  if (text.empty()) return unexpected(NumberError::Empty);
  const char* const last = text.data() + text.size();
  DecimalText decimal;
  if (!scan_decimal(text.data(), last, decimal)) {
    return unexpected(NumberError::Invalid);
  }
  const auto signed_value = [&decimal](double value) {
    return HopRange::of(decimal.negative ? -value : value);
  };
  switch (decimal.special) {
    case Special::None:
      break;
    case Special::Infinity:
      return signed_value(kInfinity);
    case Special::NaN:
      return signed_value(std::numeric_limits<double>::quiet_NaN());
  }

  if (decimal.exponent_capped) {
    return signed_value(convert_capped(decimal.body, decimal.mantissa_end, decimal.integer_digits,
                                       decimal.exponent));
  }
  const std::size_t digit_count = decimal.integer_digits + decimal.fraction_digits;
  const std::int64_t power = decimal.exponent - static_cast<std::int64_t>(decimal.fraction_digits);
  if (digit_count <= 19) {
    if (const std::optional<HopRange> exact = short_form(decimal.negative, decimal.digits, power))
      return *exact;
    // Exact fast path: an integer below 2^53 and a power of ten up to 10^22 are both exact
    // doubles, so one IEEE multiplication or division rounds the true value correctly.
    if (decimal.digits <= (std::uint64_t{1} << 53) && power >= -kMostExactPowerOfTen &&
        power <= kMostExactPowerOfTen) {
      const auto mantissa = static_cast<double>(decimal.digits);
      return signed_value(power < 0 ? mantissa / kPowersOfTen[-power]
                                    : mantissa * kPowersOfTen[power]);
    }
  }
  const Expected<double, NumberError> value = convert_by_from_chars(decimal, last);
  if (!value) return unexpected(value.error());
  return signed_value(*value);
}

Expected<double, NumberError> parse_range_number(std::string_view text) noexcept {
  const Expected<HopRange, NumberError> range = parse_range(text);
  if (!range) return unexpected(range.error());
  return range->value();
}

}  // namespace orvane
