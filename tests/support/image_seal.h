#pragma once
// Makes an image's hashes, block hashes, recorded length and checksum agree with its bytes
// again, as a crafted file would: a test or fuzz target that damages an image on purpose then
// reaches the structural checks behind the hashes. Fields out of range are left as they are.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/content_hash.h"
#include "image/image_format.h"

namespace orvane::testing {

inline void reseal_image(std::string& bytes) {
  using namespace image_format;
  if (bytes.size() < kTableEnd) return;
  const auto entry_at = [&](std::size_t i) {
    SectionEntry entry;
    std::memcpy(&entry, bytes.data() + kTableOffset + i * sizeof entry, sizeof entry);
    return entry;
  };
  const auto in_file = [&](const SectionEntry& e) {
    return e.offset <= bytes.size() && e.length <= bytes.size() - e.offset;
  };
  const auto seal = [&](std::size_t i) {
    SectionEntry entry = entry_at(i);
    if (!in_file(entry)) return;
    entry.hash = content_hash(bytes.data() + entry.offset, entry.length);
    std::memcpy(bytes.data() + kTableOffset + i * sizeof entry, &entry, sizeof entry);
  };
  constexpr auto kHashes = static_cast<std::size_t>(Section::BlockHashes);
  for (std::size_t i = 0; i < kSectionCount; ++i)
    if (i != kHashes) seal(i);
  const SectionEntry hashes = entry_at(kHashes);
  if (in_file(hashes) && hashes.offset >= kTableEnd &&
      hashes.length == block_count(hashes.offset) * 8) {
    for (std::uint64_t k = 0; k < block_count(hashes.offset); ++k) {
      const BlockBounds bounds = block_bounds(k, hashes.offset);
      const std::uint64_t hash =
          content_hash(bytes.data() + bounds.begin, bounds.end - bounds.begin);
      std::memcpy(bytes.data() + hashes.offset + k * 8, &hash, 8);
    }
  }
  seal(kHashes);
  const std::uint64_t length = bytes.size();
  std::memcpy(bytes.data() + offsetof(Header, file_length), &length, 8);
  std::memset(bytes.data() + offsetof(Header, checksum), 0, 8);
  const std::uint64_t checksum = content_hash(bytes.data(), kTableEnd);
  std::memcpy(bytes.data() + offsetof(Header, checksum), &checksum, 8);
}

}  // namespace orvane::testing
