#pragma once
// The Range column's numbers: a strict decimal syntax, correctly rounded to binary64.

#include <string_view>

#include "common/expected.h"
#include "network/hop_range.h"
#include "orvane/reader_error.h"

namespace orvane {

// Parses the whole of `text`: an optional sign, then digits with an optional point (or a point
// and digits) with an optional exponent, or one of inf, infinity, nan in any case. The result is
// the nearest double, ties to even, for any number of digits; overflow gives infinity and
// underflow zero or a subnormal, keeping the sign; a minus sign negates NaN too. Exponent digits
// stop counting once their value reaches 65536. Fails with Empty only for empty text and with
// Invalid for anything else outside the syntax, a lone sign included. Does not allocate.
Expected<double, NumberError> parse_range_number(std::string_view text) noexcept;

// The same number, kept in its short exact form when it has one (see network/hop_range.h), so
// that a caller storing it skips the division: value() is parse_range_number's result, bit for
// bit.
Expected<HopRange, NumberError> parse_range(std::string_view text) noexcept;

}  // namespace orvane
