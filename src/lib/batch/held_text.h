#pragma once
// What a batch's sink makes of each answer (a result line), held until the answer's turn comes:
// each answering thread appends the texts to a block of its own, and a block is freed when the
// last of its texts is let go. No pair costs an allocation or a free of its own, and the thread
// that delivers frees a block at a time, not a line at a time.

#include <atomic>
#include <cstddef>
#include <string_view>

namespace orvane {

class HeldBlock;

// One text in a block, with a share of the block that it lets go when destroyed. Move-only.
class HeldText {
 public:
  HeldText() noexcept = default;
  HeldText(HeldText&& other) noexcept { *this = static_cast<HeldText&&>(other); }
  HeldText& operator=(HeldText&& other) noexcept;
  HeldText(const HeldText&) = delete;
  HeldText& operator=(const HeldText&) = delete;
  ~HeldText() { release(); }

  std::string_view view() const noexcept { return {data_, size_}; }

 private:
  friend class HeldWriter;
  void release() noexcept;

  HeldBlock* block_ = nullptr;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// One thread's writer of held texts. Not thread-safe: a writer a thread.
class HeldWriter {
 public:
  // The size of a block; a longer text gets a block of its own size.
  static constexpr std::size_t kBlockBytes = std::size_t{64} << 10;

  HeldWriter() noexcept = default;
  HeldWriter(const HeldWriter&) = delete;
  HeldWriter& operator=(const HeldWriter&) = delete;
  // Lets go of the block being filled; it lives on while texts of it do.
  ~HeldWriter();

  // A copy of `bytes` in the thread's block. Throws std::bad_alloc, copying nothing.
  HeldText keep(std::string_view bytes);

 private:
  HeldBlock* block_ = nullptr;
};

}  // namespace orvane
