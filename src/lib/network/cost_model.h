#pragma once
// Hop costs are binary64 values ordered totally: numbers as IEEE numbers (-0.0 == +0.0), every
// NaN after every number and all NaNs equal. Equality and hashing agree with that order.

#include <bit>
#include <cmath>
#include <cstdint>

namespace orvane {

inline bool hop_cost_less(double a, double b) noexcept {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

inline bool hop_cost_equal(double a, double b) noexcept {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  return (a_nan || b_nan) ? (a_nan && b_nan) : a == b;
}

// Every NaN hashes alike and both zeros hash alike.
inline std::uint64_t hop_cost_hash(double cost) noexcept {
  if (std::isnan(cost)) return 0x7ff8000000000000ULL;
  if (cost == 0.0) return 0;
  return std::bit_cast<std::uint64_t>(cost);
}

}  // namespace orvane
