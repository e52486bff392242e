#pragma once
// Names built with full knowledge of the multiply-fold name hash and its key, all of which
// share one hash: what a hostile link file would hold if the key were not secret.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "network/name_hash.h"

namespace orvane::testing {

// `count` distinct names of 16 bytes with one multiply-fold hash under `key`. The first 8 bytes
// are letters spelling a counter; the last 8 are solved for, so that the hash's state after
// them is the same for every name. With `below_0x80`, names whose solved bytes are not all
// below 0x80 are skipped, so that every name is UTF-8 and can stand (quoted) in a link file.
inline std::vector<std::string> colliding_names(NameHashKey key, std::size_t count,
                                                bool below_0x80) {
  const auto mix = [](std::uint64_t a, std::uint64_t b) {
    __extension__ typedef unsigned __int128 U128;
    const U128 r = static_cast<U128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
  };
  constexpr std::uint64_t kSharedState = 0x0123456789ABCDEFULL;
  std::vector<std::string> names;
  for (std::uint64_t counter = 0; names.size() < count; ++counter) {
    char name[16];
    for (int i = 0; i < 8; ++i)
      name[i] = static_cast<char>('a' + ((counter >> (4 * i)) & 0xF));
    std::uint64_t first;
    std::memcpy(&first, name, 8);
    // The state after the first word, from the hash's own steps for a 16-byte name.
    const std::uint64_t state = mix(key.k0 ^ 16 ^ first, 0xBF58476D1CE4E5B9ULL);
    const std::uint64_t second = state ^ kSharedState;
    if (below_0x80 && (second & 0x8080808080808080ULL) != 0) continue;
    std::memcpy(name + 8, &second, 8);
    names.emplace_back(name, sizeof name);
  }
  return names;
}

// `name` as a quoted link-file field: solved bytes may be commas, quotes or line ends.
inline std::string quoted_field(const std::string& name) {
  std::string field = "\"";
  for (const char byte : name) {
    if (byte == '"') field += '"';
    field += byte;
  }
  return field + '"';
}

}  // namespace orvane::testing
