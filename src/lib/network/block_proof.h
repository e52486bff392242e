#pragma once
// Which blocks of an opened image have been proven against their hashes. Opening proves none:
// each read proves the blocks under the bytes it is about to use, the first time any read
// touches them, so damage anywhere in a block a search reads is that search's failure and
// never its answer, while opening stays constant-time and memory grows with the pages touched.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "image/image_format.h"

namespace orvane {

class BlockProof {
 public:
  // The file mapped at `origin`, whose blocks end at `covered_end` and whose hashes are
  // `hashes`. REQUIRES: hashes holds image_format::block_count(covered_end) entries, and
  // both stay mapped while the proof is used.
  BlockProof(const unsigned char* origin, std::uint64_t covered_end, const std::uint64_t* hashes);

  // Proves the blocks under [at, at + length); throws NetworkDamage (BlockChecksum, at the
  // failing block's first byte) where one's bytes do not match its hash. Proven blocks cost a
  // bit test each, so reads may call this on their hottest path. Two threads may prove one
  // block at once: both find the same. REQUIRES: length > 0, the bytes lie inside the blocks.
  void prove(const void* at, std::size_t length) const {
    const auto offset = static_cast<std::uint64_t>(static_cast<const unsigned char*>(at) - origin_);
    const std::uint64_t last = (offset + length - 1) / image_format::kBlockSize;
    for (std::uint64_t k = offset / image_format::kBlockSize; k <= last; ++k) {
      if ((proven_[k / 64].load(std::memory_order_relaxed) >> (k % 64) & 1) == 0) [[unlikely]]
        prove_block(k);
    }
  }

  // Proves every block at once, as a save of the network must before it copies any byte: the
  // first byte of the first block that fails, if any.
  std::optional<std::uint64_t> prove_all() const noexcept;

  const unsigned char* origin() const noexcept { return origin_; }

 private:
  [[gnu::cold, gnu::noinline]] void prove_block(std::uint64_t k) const;
  bool holds(std::uint64_t k) const noexcept;

  const unsigned char* origin_;
  std::uint64_t covered_end_;
  const std::uint64_t* hashes_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> proven_;
};

// prove() where a proof is kept: a loader's memory has none, nothing there can be damaged.
inline void prove(const BlockProof* proof, const void* at, std::size_t length) {
  if (proof != nullptr) proof->prove(at, length);
}

}  // namespace orvane
