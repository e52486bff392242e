/*
 * Folds bytes that arrive in pieces into one 64-bit value that does not depend on where the pieces
 * were cut. Whole 32-byte blocks go through four lanes, and add() keeps the remainder in pending_
 * for the next call to complete. finish() mixes lanes, total length and remainder in local
 * variables, so it changes nothing and more bytes may be added afterwards.
 */
#include "common/content_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace orvane {
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87u;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9u;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63u;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5u;

// Little-endian loads, whatever the host: the hash is part of the file format.
std::uint64_t load64(const unsigned char* p) noexcept {
  std::uint64_t v = 0;
  // Runs from the last byte down, so p[0] ends lowest: 01 02 and six zeros load as 0x0201.
  for (int i = 7; i >= 0; --i)
    v = v << 8 | p[i];
  return v;
}
std::uint32_t load32(const unsigned char* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t input) noexcept {
  return std::rotl(lane + input * kPrime2, 31) * kPrime1;
}
std::uint64_t merge(std::uint64_t acc, std::uint64_t lane) noexcept {
  return (acc ^ round(0, lane)) * kPrime1 + kPrime4;
}

}  // namespace

void ContentHash::add(const unsigned char* bytes, std::size_t length) noexcept {
  if (length == 0) return;  // bytes may be null
  total_ += length;
  if (pending_length_ > 0) {
    // With 20 bytes pending and 50 arriving, 12 complete the block, the loop below takes 32 and 6
    // stay pending.
    const std::size_t take = std::min(length, sizeof pending_ - pending_length_);
    std::memcpy(pending_ + pending_length_, bytes, take);
    pending_length_ += take;
    bytes += take;
    length -= take;
    // Going on with a block still unfilled would reset pending_length_ at the end and lose the
    // bytes held.
    if (pending_length_ < sizeof pending_) return;
    for (int i = 0; i < 4; ++i)
      lanes_[i] = round(lanes_[i], load64(pending_ + 8 * i));
    pending_length_ = 0;
  }
  // Four independent lanes, so the multiplications overlap.
  std::uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
  for (; length >= 32; bytes += 32, length -= 32) {
    a = round(a, load64(bytes));
    b = round(b, load64(bytes + 8));
    c = round(c, load64(bytes + 16));
    d = round(d, load64(bytes + 24));
  }
  lanes_[0] = a, lanes_[1] = b, lanes_[2] = c, lanes_[3] = d;
  // Fewer than 32 bytes remain and pending_ has been used up, so overwriting it from the front
  // loses nothing.
  std::memcpy(pending_, bytes, length);
  pending_length_ = length;
}

std::uint64_t ContentHash::finish() const noexcept {
  std::uint64_t h;
  if (total_ >= 32) {
    h = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
        std::rotl(lanes_[3], 18);
    for (const std::uint64_t lane : lanes_)
      h = merge(h, lane);
  } else {
    h = lanes_[2] + kPrime5;  // lane 2 still holds the seed
  }
  h += total_;
  const unsigned char* p = pending_;
  std::size_t left = pending_length_;
  // A remainder of 15 bytes is taken as one 8, one 4 and three single bytes.
  for (; left >= 8; p += 8, left -= 8)
    h = std::rotl(h ^ round(0, load64(p)), 27) * kPrime1 + kPrime4;
  if (left >= 4) {
    h = std::rotl(h ^ (std::uint64_t{load32(p)} * kPrime1), 23) * kPrime2 + kPrime3;
    p += 4;
    left -= 4;
  }
  for (; left > 0; ++p, --left)
    h = std::rotl(h ^ (*p * kPrime5), 11) * kPrime1;
  // Multiplication carries only upwards, so the right shifts bring the high bits down into the low
  // ones.
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

std::uint64_t content_hash(const void* bytes, std::size_t length) noexcept {
  ContentHash hash;
  hash.add(static_cast<const unsigned char*>(bytes), length);
  return hash.finish();
}

}  // namespace orvane
