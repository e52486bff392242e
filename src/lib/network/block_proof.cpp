/*
 * Hashes mapped blocks on demand and records each match as one bit, so later calls skip that
 * block; a mismatch is thrown by prove_block but returned as an offset by prove_all.
 */
#include "network/block_proof.h"

#include "common/content_hash.h"
#include "network/network_damage.h"

namespace orvane {

using namespace image_format;

// One bit a block, rounded up to whole words: 65 blocks take 2 words, all starting at zero,
// unproven.
BlockProof::BlockProof(const unsigned char* origin, std::uint64_t covered_end,
                       const std::uint64_t* hashes)
    : origin_(origin),
      covered_end_(covered_end),
      hashes_(hashes),
      proven_(new std::atomic<std::uint64_t>[(block_count(covered_end) + 63) / 64]()) {}

bool BlockProof::holds(std::uint64_t k) const noexcept {
  const BlockBounds bounds = block_bounds(k, covered_end_);
  return content_hash(origin_ + bounds.begin, bounds.end - bounds.begin) == hashes_[k];
}

void BlockProof::prove_block(std::uint64_t k) const {
  if (!holds(k)) {
    throw_damage(ImageError::Check::BlockChecksum, origin_,
                 origin_ + block_bounds(k, covered_end_).begin);
  }
  // An atomic OR keeps bits other threads set in this word. Block 70 is bit 6 of word 1.
  proven_[k / 64].fetch_or(std::uint64_t{1} << (k % 64), std::memory_order_relaxed);
}

std::optional<std::uint64_t> BlockProof::prove_all() const noexcept {
  const std::uint64_t count = block_count(covered_end_);
  for (std::uint64_t k = 0; k < count; ++k) {
    if ((proven_[k / 64].load(std::memory_order_relaxed) >> (k % 64) & 1) != 0) continue;
    if (!holds(k)) return block_bounds(k, covered_end_).begin;
    proven_[k / 64].fetch_or(std::uint64_t{1} << (k % 64), std::memory_order_relaxed);
  }
  return std::nullopt;
}

}  // namespace orvane
