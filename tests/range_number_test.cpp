#include "loading/range_number.h"

#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {
namespace {

constexpr std::uint64_t kPositiveZero = 0x0000000000000000;
constexpr std::uint64_t kNegativeZero = 0x8000000000000000;
constexpr std::uint64_t kPositiveInfinity = 0x7ff0000000000000;
constexpr std::uint64_t kNegativeInfinity = 0xfff0000000000000;
constexpr std::uint64_t kOne = 0x3ff0000000000000;
constexpr std::uint64_t kAfterOne = 0x3ff0000000000001;

// The exact decimal value of 1 + 2^-53, halfway between 1 and the next double, with and
// without its point.
constexpr std::string_view kHalfwayAfterOne =
    "1.00000000000000011102230246251565404236316680908203125";
constexpr std::string_view kHalfwayAfterOneDigits =
    "100000000000000011102230246251565404236316680908203125";

std::string zeros(std::size_t count) {
  return std::string(count, '0');
}

std::string hex(std::uint64_t bits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, bits);
  return text;
}

struct ValueCase {
  std::string label;  // short stand-in for texts too long to print
  std::string text;
  std::uint64_t bits;
};

ValueCase plain(std::string text, std::uint64_t bits) {
  return {text, text, bits};
}

void expect_values(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = parse_range_number(c.text);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(hex(std::bit_cast<std::uint64_t>(*result)), hex(c.bits));
  }
}

TEST(RangeNumberTest, AcceptsEveryFormOfTheSyntax) {
  expect_values({
      plain("1e3", 0x408f400000000000),
      plain(".5", 0x3fe0000000000000),
      plain("5.", 0x4014000000000000),
      plain("5.e-1", 0x3fe0000000000000),
      plain("+7", 0x401c000000000000),
      plain("1E-2", 0x3f847ae147ae147b),
      plain("1e+1", 0x4024000000000000),
      plain("007.50", 0x401e000000000000),
      plain("INF", kPositiveInfinity),
      plain("Infinity", kPositiveInfinity),
      plain("-iNfInItY", kNegativeInfinity),
      plain("+inf", kPositiveInfinity),
      plain("0", kPositiveZero),
      plain("-0", kNegativeZero),
      plain("-0.0e5", kNegativeZero),
      plain("-.0", kNegativeZero),
  });
}

TEST(RangeNumberTest, RoundsToNearestTiesToEven) {
  expect_values({
      plain("0.1", 0x3fb999999999999a),
      plain("1e23", 0x44b52d02c7e14af6),
      // 2^53 + 1 and 2^53 + 3 lie halfway between neighbours; the even one wins.
      plain("9007199254740993", 0x4340000000000000),
      plain("9007199254740995", 0x4340000000000002),
      plain(std::string(kHalfwayAfterOne), kOne),
      plain(std::string(kHalfwayAfterOne) + "1", kAfterOne),
      // Overflow and underflow keep the sign and are not errors.
      plain("1e400", kPositiveInfinity),
      plain("-1e400", kNegativeInfinity),
      plain("1e-400", kPositiveZero),
      plain("-1e-400", kNegativeZero),
      // Around the smallest subnormal, 2^-1074, and half of it.
      plain("4.9406564584124654e-324", 0x0000000000000001),
      plain("2.4703282292062327e-324", kPositiveZero),
      plain("2.4703282292062328e-324", 0x0000000000000001),
      plain("-2.4703282292062328e-324", 0x8000000000000001),
      plain("2.2250738585072011e-308", 0x000fffffffffffff),
      // Around DBL_MAX and the overflow threshold.
      plain("1.7976931348623158e308", 0x7fefffffffffffff),
      plain("1.7976931348623159e308", kPositiveInfinity),
      plain("-1.7976931348623159e308", kNegativeInfinity),
  });
}

TEST(RangeNumberTest, ReadsEveryDigitOfLongTexts) {
  // Padded to 800 digits, the halfway point stays a tie until its very last digit.
  std::string tie(kHalfwayAfterOne);
  tie += zeros(801 - tie.size());
  std::string above = tie;
  above.back() = '1';
  std::string below = "1.00000000000000011102230246251565404236316680908203124";
  below += std::string(801 - below.size(), '9');

  expect_values({
      {"800-digit tie", tie, kOne},
      {"800-digit tie + last digit 1", above, kAfterOne},
      {"800-digit just below the tie", below, kOne},
      {"1<300000 zeros>e-300000", "1" + zeros(300000) + "e-300000", kOne},
      {"0.<300000 zeros>1e300001", "0." + zeros(300000) + "1e300001", kOne},
      {"400 nines", std::string(400, '9'), kPositiveInfinity},
      {"-0.<400 zeros>1", "-0." + zeros(400) + "1", kNegativeZero},
      // Out of range only once both the leading digit's place and the exponent are counted.
      {"1<400 zeros>e-800", "1" + zeros(400) + "e-800", kPositiveZero},
      {"0.<800 zeros>1e1200", "0." + zeros(800) + "1e1200", kPositiveInfinity},
  });
}

TEST(RangeNumberTest, StopsCountingExponentDigitsAt65536) {
  const std::string tie_digits(kHalfwayAfterOneDigits);
  expect_values({
      plain("1e655360", kPositiveInfinity),
      plain("1e-655360", kPositiveZero),
      plain("1e0000000000000000000001", 0x4024000000000000),
      plain("0e99999999999", kPositiveZero),
      plain("-0.000e6553600000", kNegativeZero),
      // Read as exponent 65536, the leading digit sits far below the range: zero, not infinity.
      {"0.<70000 zeros>1e655360", "0." + zeros(70000) + "1e655360", kPositiveZero},
      {"-0.<70000 zeros>1e655360", "-0." + zeros(70000) + "1e655360", kNegativeZero},
      {"0.<65535 zeros>1e65536", "0." + zeros(65535) + "1e65536", kOne},
      {"0.<65535 zeros>1e655369999", "0." + zeros(65535) + "1e655369999", kOne},
      // Counting stops at the first value past the limit (65539), not at the limit itself.
      {"0.<65538 zeros>1e655399", "0." + zeros(65538) + "1e655399", kOne},
      {"0.<65500 zeros>1e6553699", "0." + zeros(65500) + "1e6553699", 0x4733426172c74d82},
      {"1<65500 zeros>e-6553600", "1" + zeros(65500) + "e-6553600", 0x38754484932d2e72},
      {"0.<65534 zeros>125e65536000", "0." + zeros(65534) + "125e65536000", 0x4029000000000000},
      // A rewritten exponent must keep what lies past the kept digits, and only that.
      {"capped tie", "0." + zeros(65535) + tie_digits + zeros(900) + "e6553600", kOne},
      {"capped tie + far 1", "0." + zeros(65535) + tie_digits + zeros(900) + "1e6553600",
       kAfterOne},
      {"capped tie, point in the rest",
       tie_digits + zeros(65537 - tie_digits.size()) + ".000e-6553600", kOne},
  });
}

TEST(RangeNumberTest, NanKeepsItsSign) {
  const struct {
    std::string_view text;
    bool negative;
  } cases[] = {{"nan", false}, {"NaN", false}, {"+NAN", false}, {"-NaN", true}, {"-nan", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = parse_range_number(c.text);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(std::isnan(*result));
    EXPECT_EQ(std::signbit(*result), c.negative);
  }
}

TEST(RangeNumberTest, RejectsEverythingOutsideTheSyntax) {
  const struct {
    std::string_view text;
    NumberError error;
  } cases[] = {
      {"", NumberError::Empty},
      {"+", NumberError::Invalid},
      {"-", NumberError::Invalid},
      {" 1", NumberError::Invalid},
      {"1 ", NumberError::Invalid},
      {"\t1", NumberError::Invalid},
      {"+-1", NumberError::Invalid},
      {"--1", NumberError::Invalid},
      {"++1", NumberError::Invalid},
      {".", NumberError::Invalid},
      {"-.", NumberError::Invalid},
      {".e1", NumberError::Invalid},
      {"1e", NumberError::Invalid},
      {"1e+", NumberError::Invalid},
      {"1E-", NumberError::Invalid},
      {"e3", NumberError::Invalid},
      {"1e1e1", NumberError::Invalid},
      {"1e5.5", NumberError::Invalid},
      {"1.2.3", NumberError::Invalid},
      {"1,5", NumberError::Invalid},
      {"0x10", NumberError::Invalid},
      {"1_000", NumberError::Invalid},
      {"1.5f", NumberError::Invalid},
      {std::string_view("1\0", 2), NumberError::Invalid},
      {"nan(1)", NumberError::Invalid},
      {"nana", NumberError::Invalid},
      {"infin", NumberError::Invalid},
      {"infinityy", NumberError::Invalid},
      {"in", NumberError::Invalid},
      {"inf0", NumberError::Invalid},
      {"0inf", NumberError::Invalid},
      {"-+inf", NumberError::Invalid},
      {"i\xce"
       "f",
       NumberError::Invalid},                  // 'N' | 0x80 must not fold onto 'n'
      {"\xef\xbc\x91", NumberError::Invalid},  // fullwidth digit one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto result = parse_range_number(c.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(RangeNumberTest, ErrorMessages) {
  EXPECT_EQ(number_error_message(NumberError::Empty), "cannot parse float from empty string");
  EXPECT_EQ(number_error_message(NumberError::Invalid), "invalid float literal");
}

// Texts in the accepted syntax with exponents far below the 65536 limit, of three kinds:
// random digit strings, random doubles printed to random precision, and exact halfway points
// between neighbouring doubles, sometimes nudged up by a far nonzero digit.
class TextGenerator {
 public:
  std::string next() {
    std::string text = sign();
    switch (pick(0, 19)) {
      case 0:
        text += word();
        break;
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
        text += halfway_point();
        break;
      case 7:
      case 8:
      case 9:
      case 10:
      case 11:
      case 12:
        text += printed_double();
        break;
      default:
        text += digit_string();
        break;
    }
    return text;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  std::string sign() {
    switch (pick(0, 2)) {
      case 0:
        return "";
      case 1:
        return "+";
      default:
        return "-";
    }
  }

  std::string word() {
    static constexpr std::string_view kWords[] = {"inf", "infinity", "nan"};
    std::string text(kWords[pick(0, 2)]);
    for (char& c : text) {
      if (pick(0, 1) == 1) c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  }

  std::string digits(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += static_cast<char>('0' + pick(0, 9));
    return text;
  }

  std::string digit_string() {
    std::string text = digits(pick(0, 30));
    if (pick(0, 1) == 1) text += "." + digits(pick(0, 30));
    if (text.empty() || text == ".") text = digits(1) + text;
    if (pick(0, 1) == 1) {
      text += pick(0, 1) == 1 ? 'e' : 'E';
      text += sign();
      std::string exponent = std::to_string(pick(0, 400));
      text += zeros(static_cast<std::size_t>(pick(0, 3))) + exponent;
    }
    return text;
  }

  double random_double() {
    double value;
    do {
      value = std::abs(std::bit_cast<double>(rng_()));
    } while (!std::isfinite(value) || value == std::numeric_limits<double>::max());
    return value;
  }

  std::string printed_double() {
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", pick(0, 20), random_double());
    return text;
  }

  std::string halfway_point() {
    const double low = random_double();
    const double high = std::nextafter(low, std::numeric_limits<double>::infinity());
    // A long double holds the midpoint exactly, and printing it with 800 digits is exact.
    const long double middle = (static_cast<long double>(low) + high) / 2;
    char text[900];
    std::snprintf(text, sizeof text, "%.800Le", middle);
    std::string result = text;
    if (pick(0, 2) == 0) result.insert(result.find('e'), "1");
    return result;
  }

  std::mt19937_64 rng_{20240611};
};

TEST(RangeNumberTest, AgreesWithStrtodOnGeneratedTexts) {
  TextGenerator generator;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = generator.next();
    SCOPED_TRACE(text);
    char* end = nullptr;
    const double expected = std::strtod(text.c_str(), &end);
    ASSERT_EQ(end, text.c_str() + text.size());
    const auto result = parse_range_number(text);
    ASSERT_TRUE(result.has_value());
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(*result));
      EXPECT_EQ(std::signbit(*result), std::signbit(expected));
    } else {
      EXPECT_EQ(hex(std::bit_cast<std::uint64_t>(*result)),
                hex(std::bit_cast<std::uint64_t>(expected)));
    }
  }
}

// Ranges as link files write them are kept in a 32-bit short form; whichever form a text gets,
// its value is the correctly rounded one.
TEST(RangeNumberTest, KeepsShortDecimalsInTheirShortForm) {
  const struct {
    const char* text;
    bool short_form;
  } cases[] = {
      {"2877.914", true},
      {"0.1234567", true},              // seven decimals
      {"0.12345678", false},            // eight
      {"134217727", true},              // the most digits
      {"134217728", false},             //
      {"1342177270e-1", true},          // a trailing zero shed
      {"12.50000000000", true},         // trailing zeros of the fraction shed
      {"1342177280e-1", false},         // shedding still leaves too many digits
      {"15e1", true},                   // an integer scaled up
      {"1e8", true},                    //
      {"1e9", false},                   //
      {"-0", true},                     // negative zero keeps its sign
      {"-0.0e-400", true},              // zero at any power
      {"-551.278", true},               //
      {"1234567890123456789", false},   // 19 digits
      {"12345678901234567890", false},  // 20: not exact as an integer
      {"0.000000001", false},           //
      {"inf", false},                   //
      {"-nan", false},                  //
      {"1e65536", false},               // a capped exponent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto range = parse_range(c.text);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->is_short(), c.short_form);
    const double expected = std::strtod(c.text, nullptr);
    const double value = range->value();
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(value) && std::signbit(value) == std::signbit(expected));
    } else {
      EXPECT_EQ(hex(std::bit_cast<std::uint64_t>(value)),
                hex(std::bit_cast<std::uint64_t>(expected)));
    }
  }
}

}  // namespace
}  // namespace orvane
