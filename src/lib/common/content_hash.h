#pragma once
// The 64-bit hash an image keeps of its sections and of the link files its network was loaded
// from: XXH64 (seed 0), so any tool can recompute it. Its chain of multiplications bounds it at
// about 22 GB/s here, so hashing a link file as it is read adds about a twentieth to its load.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane {

// Hashes bytes given in pieces of any size: the result is the hash of all of them in order.
class ContentHash {
 public:
  void add(const unsigned char* bytes, std::size_t length) noexcept;
  void add(std::string_view bytes) noexcept {
    add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  std::uint64_t finish() const noexcept;
  // How many bytes have been added.
  std::uint64_t length() const noexcept { return total_; }

 private:
  std::uint64_t lanes_[4] = {0x60EA27EEADC0B5D6u, 0xC2B2AE3D27D4EB4Fu, 0u, 0x61C8864E7A143579u};
  unsigned char pending_[32] = {};
  std::size_t pending_length_ = 0;
  std::uint64_t total_ = 0;
};

// The hash of `length` bytes at `bytes`, in one piece.
std::uint64_t content_hash(const void* bytes, std::size_t length) noexcept;

}  // namespace orvane
