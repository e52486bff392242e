#pragma once
// A growable array of trivially copyable values in anonymous memory that grows with mremap:
// the pages move instead of being copied, so growing never holds two copies at once and peak
// memory stays at what is used, not twice that.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "common/allocation_failure.h"

namespace orvane {

template <typename T>
class MappedArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  MappedArray() = default;
  ~MappedArray() {
    if (data_ != nullptr) munmap(data_, capacity_ * sizeof(T));
  }
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;

  std::size_t size() const noexcept { return size_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }

  void push_back(const T& value) {
    if (size_ == capacity_) grow();
    data_[size_++] = value;
  }

 private:
  [[gnu::noinline]] void grow() {
    constexpr std::size_t kFirstBytes = std::size_t{1} << 16;
    const std::size_t old_bytes = capacity_ * sizeof(T);
    const std::size_t new_bytes = old_bytes == 0 ? kFirstBytes : old_bytes * 2;
    void* p = data_ == nullptr ? mmap(nullptr, new_bytes, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : mremap(data_, old_bytes, new_bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) {
      note_failed_request(new_bytes);
      throw std::bad_alloc();
    }
    // Huge pages cut the page faults of filling tens of millions of entries by 512; a kernel
    // that declines the advice still gives ordinary pages.
    madvise(p, new_bytes, MADV_HUGEPAGE);
    data_ = static_cast<T*>(p);
    capacity_ = new_bytes / sizeof(T);
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace orvane
