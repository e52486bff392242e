#include "loading/csv/structural_index.h"

#include <algorithm>

namespace orvane::csv {

void StructuralWindow::mark(const char* data, std::size_t from, std::size_t tail) noexcept {
  begin_ = from - from % kBlockBytes;
  end_ = std::min(tail, begin_ + kBlocks * kBlockBytes);
  slow_blocks_ = high_blocks_ = 0;
  std::size_t k = 0;
  const auto mark_one = [&](const char* bytes) {
    const MarkedBlock block(bytes);
    ends_[k] = block.ends();
    slow_blocks_ |= std::uint64_t{block.slow()} << k;
    high_blocks_ |= std::uint64_t{block.high()} << k;
    ++k;
  };
  std::size_t at = begin_;
  for (; end_ - at >= kBlockBytes; at += kBlockBytes)
    mark_one(data + at);
  if (at < end_) {
    // The last bytes read, padded with zeros: what lies past the tail is no part of the data.
    char last[kBlockBytes] = {};
    std::memcpy(last, data + at, end_ - at);
    mark_one(last);
  }
  ends_[k] = 0;  // the block after the window's last holds no mark
  blocks_ = k;
}

}  // namespace orvane::csv
