#pragma once
// A hop's Range as the network keeps it. Most Ranges are short decimals (a few integer digits,
// up to seven decimals): those are kept exactly, as their digits and scale in 31 bits, and
// become a double only when a cost is needed, by the same two exact steps reading the text
// takes. Any other Range is kept as its double.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/powers_of_ten.h"

namespace orvane {

// Eight bytes, so that it travels in a register: a short form sits in the payload of a
// signalling NaN that no double given to of() is kept as.
class HopRange {
 public:
  // The short form's bits: 30 the sign, 27-29 the scale, 0-26 the digits. Bit 31 is always
  // clear, so a store may use it to mark entries of another kind.
  static constexpr std::uint32_t kMostDigits = (std::uint32_t{1} << 27) - 1;
  static constexpr unsigned kMostScale = 7;

  constexpr HopRange() noexcept = default;  // +0, short
  // Any double, kept as it is; a NaN becomes the quiet NaN of its sign (a NaN's payload
  // changes no cost and no route).
  static HopRange of(double value) noexcept {
    if (std::isnan(value)) value = std::copysign(std::numeric_limits<double>::quiet_NaN(), value);
    HopRange range;
    range.bits_ = std::bit_cast<std::uint64_t>(value);
    return range;
  }
  // -digits / 10^scale if `negative`, else +digits / 10^scale.
  // REQUIRES: digits <= kMostDigits, scale <= kMostScale.
  static constexpr HopRange of_decimal(bool negative, std::uint32_t digits,
                                       unsigned scale) noexcept {
    HopRange range;
    range.bits_ = kShortTag | (negative ? kSignBit : 0) | (scale << kScaleShift) | digits;
    return range;
  }

  // The Range whose short form has these bits (as short_bits() gave them).
  static constexpr HopRange from_short_bits(std::uint32_t bits) noexcept {
    HopRange range;
    range.bits_ = kShortTag | (bits & kShortBits);
    return range;
  }

  bool is_short() const noexcept { return (bits_ & ~kShortBits) == kShortTag; }
  // REQUIRES: is_short(). Always below 2^31.
  std::uint32_t short_bits() const noexcept { return static_cast<std::uint32_t>(bits_); }

  double value() const noexcept {
    return is_short() ? short_value(short_bits()) : std::bit_cast<double>(bits_);
  }

  // The value of a short form's bits. The digits are an exact double and so is the power of
  // ten, so the one division rounds the decimal correctly, as reading its text does (dividing
  // by 10^0 changes nothing).
  static double short_value(std::uint32_t bits) noexcept {
    const double magnitude =
        static_cast<double>(bits & kMostDigits) / kPowersOfTen[(bits >> kScaleShift) & 7];
    return (bits & kSignBit) != 0 ? -magnitude : magnitude;
  }

 private:
  static constexpr std::uint32_t kSignBit = std::uint32_t{1} << 30;
  static constexpr unsigned kScaleShift = 27;
  // A signalling NaN's high half (quiet bit clear, a payload bit set); the short form fills
  // the low half.
  static constexpr std::uint64_t kShortTag = std::uint64_t{0x7FF40000} << 32;
  static constexpr std::uint64_t kShortBits = 0x7FFFFFFF;

  std::uint64_t bits_ = kShortTag;
};

}  // namespace orvane
