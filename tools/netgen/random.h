#pragma once
// The generator's random numbers.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace orvane::netgen {

// The streams drawn from for one seed, one per population, so that changing one population
// does not move the others.
inline constexpr std::uint64_t kEpochStream = 0;         // the instant the satellites are shown at
inline constexpr std::uint64_t kGatewayStream = 1;       // gateway positions
inline constexpr std::uint64_t kUserStream = 1'000'000;  // plus the block: users of that block

// xoshiro256** seeded through splitmix64. Our own generator and distributions, so the output
// does not change with the standard library's implementation of <random>.
class Random {
 public:
  // Independent streams for one seed: blocks of users draw from their own stream, so the
  // output does not depend on how blocks are spread over threads.
  Random(std::uint64_t seed, std::uint64_t stream) noexcept {
    std::uint64_t x = seed ^ (stream * 0xD1B54A32D192ED03ULL);
    for (auto& word : state_)
      word = splitmix(x);
  }

  std::uint64_t next() noexcept {
    const std::uint64_t result = std::rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = std::rotl(state_[3], 45);
    return result;
  }

  // Uniform in [0, 1).
  double uniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Standard normal, by Box-Muller (the second value of each pair is dropped).
  double normal() noexcept {
    const double u1 = 1.0 - uniform();  // in (0, 1], so the log is finite
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
  }

 private:
  static std::uint64_t splitmix(std::uint64_t& x) noexcept {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  std::array<std::uint64_t, 4> state_{};
};

}  // namespace orvane::netgen
