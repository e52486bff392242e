/*
 * Runs the hash's first mixing step on a counter word, then takes the second word as that result
 * XORed with one fixed value. XORing the second word into the state cancels the result, leaving
 * the same state for every name.
 */
#include "support/colliding_names.h"

#include <cstdint>
#include <cstring>

namespace orvane::testing {

std::vector<std::string> colliding_names(NameHashKey key, std::size_t count, bool below_0x80) {
  const auto mix = [](std::uint64_t a, std::uint64_t b) {
    __extension__ typedef unsigned __int128 U128;
    const U128 r = static_cast<U128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
  };
  constexpr std::uint64_t kSharedState = 0x0123456789ABCDEFULL;
  std::vector<std::string> names;
  for (std::uint64_t counter = 0; names.size() < count; ++counter) {
    char name[16];
    // Four counter bits per letter, 'a' to 'p', lowest first: counter 18 (0x12) gives "cbaaaaaa".
    // Names stay distinct for 2^32 counters.
    for (int i = 0; i < 8; ++i)
      name[i] = static_cast<char>('a' + ((counter >> (4 * i)) & 0xF));
    std::uint64_t first;
    std::memcpy(&first, name, 8);
    // The state after the first word, from the hash's own steps for a 16-byte name.
    const std::uint64_t state = mix(key.k0 ^ 16 ^ first, 0xBF58476D1CE4E5B9ULL);
    const std::uint64_t second = state ^ kSharedState;
    // The first word is all ASCII letters, so only the solved word needs the test.
    if (below_0x80 && (second & 0x8080808080808080ULL) != 0) continue;
    std::memcpy(name + 8, &second, 8);
    names.emplace_back(name, sizeof name);
  }
  return names;
}

std::string quoted_field(std::string_view name) {
  std::string field = "\"";
  for (const char byte : name) {
    if (byte == '"') field += '"';
    field += byte;
  }
  return field + '"';
}

}  // namespace orvane::testing
