#include "network/name_hash.h"

#include <sys/random.h>

#include <bit>
#include <chrono>

namespace orvane {

NameHashKey draw_name_hash_key() noexcept {
  NameHashKey key;
  std::uint64_t words[2];
  // Requests of at most 256 bytes are never cut short once the kernel's pool is ready.
  if (::getrandom(words, sizeof words, 0) == static_cast<ssize_t>(sizeof words)) {
    key.k0 = words[0];
    key.k1 = words[1];
    return key;
  }
  // Without getrandom the clock and the randomised addresses of this run are what is secret.
  int on_stack = 0;
  const auto now =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const auto here = reinterpret_cast<std::uintptr_t>(&on_stack);
  const auto code = reinterpret_cast<std::uintptr_t>(&draw_name_hash_key);
  key.k0 = siphash<2, 4>(NameHashKey{now, here}, "orvane name hash key 0");
  key.k1 = siphash<2, 4>(NameHashKey{code, now}, "orvane name hash key 1");
  return key;
}

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

inline std::uint64_t load_le64(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

}  // namespace

template <int kCompression, int kFinalization>
std::uint64_t siphash(const NameHashKey& key, std::string_view text) noexcept {
  // The initial state is the key xored with the ASCII of "somepseudorandomlygeneratedbytes".
  SipState s{key.k0 ^ 0x736F6D6570736575ULL, key.k1 ^ 0x646F72616E646F6DULL,
             key.k0 ^ 0x6C7967656E657261ULL, key.k1 ^ 0x7465646279746573ULL};
  const auto absorb = [&s](std::uint64_t m) {
    s.v3 ^= m;
    for (int r = 0; r < kCompression; ++r)
      s.round();
    s.v0 ^= m;
  };
  const char* p = text.data();
  const std::size_t n = text.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8)
    absorb(load_le64(p + i));
  // The last word: the remaining bytes, little-endian, and the length mod 256 in the top byte.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (std::size_t i = whole; i < n; ++i)
    last |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * (i - whole));
  absorb(last);
  s.v2 ^= 0xFF;
  for (int r = 0; r < kFinalization; ++r)
    s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

template std::uint64_t siphash<1, 3>(const NameHashKey&, std::string_view) noexcept;
template std::uint64_t siphash<2, 4>(const NameHashKey&, std::string_view) noexcept;

}  // namespace orvane
