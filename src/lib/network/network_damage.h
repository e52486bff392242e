#pragma once
// Damage in the arrays of a network opened from an image. Opening reads none of the per-node,
// per-run or per-hop arrays, so each rule that keeps a read in bounds or a walk finite is
// checked where the read relies on it, and a broken one is thrown from there as a
// NetworkDamage: the search turns it into a failure value at its boundary, as it does an
// allocation that failed. A network loaded from link files never breaks one.

#include <cstdint>

#include "orvane/image.h"

namespace orvane {

struct NetworkDamage {
  ImageError::Check check;
  std::uint64_t offset;  // the byte of the image file that breaks the rule
};

// Throws the damage of `check` shown by the bytes at `at`, inside the mapping that starts at
// `origin`. Out of line and cold: the reads that call it are on the search's hottest path.
[[noreturn, gnu::cold, gnu::noinline]] inline void throw_damage(ImageError::Check check,
                                                                const unsigned char* origin,
                                                                const void* at) {
  throw NetworkDamage{check,
                      static_cast<std::uint64_t>(static_cast<const unsigned char*>(at) - origin)};
}

}  // namespace orvane
