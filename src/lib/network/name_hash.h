#pragma once
// Keyed hashes of node names. Link files come from outside, so a name hash that anyone can
// compute would let a file pile every name onto one table slot. Names are hashed under a
// secret key drawn when the registry is made: a fast multiply-fold hash by default and, after
// the registry has seen that hash misbehave, SipHash-1-3, a keyed pseudo-random function.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvane {

struct NameHashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  friend bool operator==(const NameHashKey&, const NameHashKey&) = default;
};

// A fresh secret key from the kernel's random source (getrandom). Does not fail: should the
// kernel refuse, the key comes from the clock and the addresses of this run instead.
NameHashKey draw_name_hash_key() noexcept;

// SipHash with `kCompression` rounds per 8-byte word and `kFinalization` rounds at the end,
// keyed by `key`, of the bytes of `text` (words read little-endian).
template <int kCompression, int kFinalization>
std::uint64_t siphash(const NameHashKey& key, std::string_view text) noexcept;

extern template std::uint64_t siphash<1, 3>(const NameHashKey&, std::string_view) noexcept;
extern template std::uint64_t siphash<2, 4>(const NameHashKey&, std::string_view) noexcept;

// The hash a registry files names under: a value type, cheap to copy and to call.
class NameHasher {
 public:
  enum class Kind : unsigned char { MultiplyFold, SipHash13 };

  explicit NameHasher(NameHashKey key, Kind kind = Kind::MultiplyFold) noexcept
      : key_(key), kind_(kind) {}

  Kind kind() const noexcept { return kind_; }
  const NameHashKey& key() const noexcept { return key_; }

  // Inline: the loader hashes every row's destination.
  std::uint64_t operator()(std::string_view name) const noexcept {
    if (kind_ == Kind::MultiplyFold) [[likely]]
      return multiply_fold(name);
    return siphash<1, 3>(key_, name);
  }

  // Byte-for-byte name equality, tuned for short names: 8-byte words compared inline (the last
  // one overlapping) beat memcmp.
  static bool same_name(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n < 8) return n == 0 || load_short(p, n) == load_short(q, n);
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load8(p + i) != load8(q + i)) return false;
    }
    return load8(p + n - 8) == load8(q + n - 8);
  }

 private:
  // Multiply-fold over 8-byte words, started from the key: names are short, so a few
  // multiplies beat a byte-at-a-time loop, and the folded 128-bit products spread every input
  // bit. The last word of a name of 8 bytes or more is its last 8 bytes, overlapping the one
  // before. Not a proven pseudo-random function: the registry watches its probe lengths and
  // moves to SipHash should they ever grow long.
  std::uint64_t multiply_fold(std::string_view name) const noexcept {
    const char* p = name.data();
    const std::size_t n = name.size();
    std::uint64_t h = key_.k0 ^ n;
    if (n < 8) {
      return n == 0 ? mix(h ^ key_.k1, 0x2545F4914F6CDD1DULL)
                    : mix(mix(h ^ load_short(p, n), 0x94D049BB133111EBULL) ^ key_.k1,
                          0x2545F4914F6CDD1DULL);
    }
    for (std::size_t i = 0; i + 8 < n; i += 8)
      h = mix(h ^ load8(p + i), 0xBF58476D1CE4E5B9ULL);
    h = mix(h ^ load8(p + n - 8), 0x94D049BB133111EBULL);
    return mix(h ^ key_.k1, 0x2545F4914F6CDD1DULL);
  }

  static std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
    __extension__ typedef unsigned __int128 U128;
    const U128 r = static_cast<U128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
  }
  static std::uint64_t load8(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  // The bytes of a 1- to 7-byte string as one word, from at most two fixed-size loads that
  // overlap as needed; a variable-length copy would cost a loop per name.
  static std::uint64_t load_short(const char* p, std::size_t n) noexcept {
    if (n >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, p, 4);
      std::memcpy(&tail, p + n - 4, 4);
      return (std::uint64_t{head} << 32) | tail;
    }
    const auto byte = [p](std::size_t i) {
      return std::uint64_t{static_cast<unsigned char>(p[i])};
    };
    return (byte(0) << 16) | (byte(n >> 1) << 8) | byte(n - 1);
  }

  NameHashKey key_;
  Kind kind_;
};

}  // namespace orvane
