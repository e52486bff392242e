/*
 * Packs many small texts into shared heap blocks, each freed through one atomic count.
 * HeldWriter::keep copies a text in and hands its shares to a HeldText, which may be released on
 * another thread while the writer goes on appending.
 */
#include "batch/held_text.h"

#include <cstring>
#include <new>

namespace orvane {

// A block and, right after it, its bytes. `shares` counts two for each text not yet let go and
// one while a writer still fills the block, so whichever lets go last frees it.
class HeldBlock {
 public:
  static HeldBlock* make(std::size_t capacity) {
    void* memory = ::operator new(sizeof(HeldBlock) + capacity);
    return new (memory) HeldBlock(capacity);
  }
  char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
  std::size_t room() const noexcept { return capacity_ - used_; }
  // Does not check room(); keep() has. The relaxed add is enough because the writer's own share
  // keeps the count above zero meanwhile.
  const char* append(std::string_view text) noexcept {
    char* at = bytes() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    shares_.fetch_add(2, std::memory_order_relaxed);
    return at;
  }
  void let_go(std::size_t shares) noexcept {
    // fetch_sub returns the count before subtracting: with two texts left and no writer, 4 then 2,
    // so the second caller frees.
    if (shares_.fetch_sub(shares, std::memory_order_acq_rel) == shares) {
      this->~HeldBlock();
      ::operator delete(static_cast<void*>(this));
    }
  }

 private:
  explicit HeldBlock(std::size_t capacity) noexcept : capacity_(capacity) {}
  std::atomic<std::size_t> shares_{1};
  std::size_t capacity_;
  std::size_t used_ = 0;
};

HeldText& HeldText::operator=(HeldText&& other) noexcept {
  if (this != &other) {
    release();
    block_ = other.block_;
    data_ = other.data_;
    size_ = other.size_;
    // Emptied so that the source's destructor does not let go of the same shares again.
    other.block_ = nullptr;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

void HeldText::release() noexcept {
  if (block_ != nullptr) block_->let_go(2);
  block_ = nullptr;
}

HeldWriter::~HeldWriter() {
  if (block_ != nullptr) block_->let_go(1);
}

HeldText HeldWriter::keep(std::string_view bytes) {
  HeldText text;
  if (bytes.empty()) return text;
  if (block_ == nullptr || block_->room() < bytes.size()) {
    // Made before the old block is let go, so a throw leaves the writer unchanged.
    HeldBlock* fresh = HeldBlock::make(bytes.size() > kBlockBytes ? bytes.size() : kBlockBytes);
    if (block_ != nullptr) block_->let_go(1);
    block_ = fresh;
  }
  text.block_ = block_;
  text.data_ = block_->append(bytes);
  text.size_ = bytes.size();
  return text;
}

}  // namespace orvane
