#pragma once
// Large arrays in anonymous memory on huge pages where the kernel offers them: MappedArray, a
// growable array that grows with mremap (the pages move instead of being copied, so growing
// never holds two copies at once and peak memory stays at what is used, not twice that), and
// MappedTable, a fixed-size zeroed table. map_pages and remap_pages are the growth they share
// with the link-file reader's buffer.

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "common/allocation_failure.h"

namespace orvane {

// `bytes` of anonymous read-write pages. On failure notes the request and throws
// std::bad_alloc.
inline void* map_pages(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    note_failed_request(bytes);
    throw std::bad_alloc();
  }
  return p;
}

// The pages of map_pages at `p` resized from `old_bytes` to `new_bytes`, keeping their contents:
// the kernel moves the pages, so nothing is copied and no two copies are held at once. On
// failure notes the request and throws std::bad_alloc; the old pages stay as they were.
inline void* remap_pages(void* p, std::size_t old_bytes, std::size_t new_bytes) {
  void* moved = mremap(p, old_bytes, new_bytes, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) {
    note_failed_request(new_bytes);
    throw std::bad_alloc();
  }
  return moved;
}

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
  const T* data() const noexcept { return data_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }

  void push_back(const T& value) {
    make_room();
    data_[size_++] = value;
  }
  // Appends `count` values. Throws std::bad_alloc, appending nothing.
  void append(const T* values, std::size_t count) {
    while (capacity_ - size_ < count)
      grow();
    if (count != 0) std::memcpy(data_ + size_, values, count * sizeof(T));
    size_ += count;
  }
  // Grows now if full, so that the next push_back cannot fail. Throws std::bad_alloc.
  void make_room() {
    if (size_ == capacity_) grow();
  }

 private:
  [[gnu::noinline]] void grow() {
    constexpr std::size_t kFirstBytes = std::size_t{1} << 16;
    const std::size_t old_bytes = capacity_ * sizeof(T);
    const std::size_t new_bytes = old_bytes == 0 ? kFirstBytes : old_bytes * 2;
    void* p = data_ == nullptr ? map_pages(new_bytes) : remap_pages(data_, old_bytes, new_bytes);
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

// A fixed number of zeroed values, for tables probed at random. Past a few huge pages they are
// placed in anonymous memory advised onto huge pages, so a probe of a table of tens of
// megabytes seldom misses the TLB as well as the cache; smaller ones come from the heap.
template <typename T>
class MappedTable {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  MappedTable() = default;
  // Zeroed. Throws std::bad_alloc, noting the request's size.
  explicit MappedTable(std::size_t count) : size_(count), mapped_(bytes() >= kMappedBytes) {
    void* p = nullptr;
    if (mapped_) {
      p = mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) p = nullptr;
      if (p != nullptr) madvise(p, bytes(), MADV_HUGEPAGE);
    } else if (count > 0) {
      // aligned_alloc wants a multiple of the alignment; sizeof(T) is one of alignof(T).
      constexpr std::size_t kAlign = std::max(alignof(T), alignof(std::max_align_t));
      p = std::aligned_alloc(kAlign, (bytes() + kAlign - 1) / kAlign * kAlign);
      if (p != nullptr) std::memset(p, 0, bytes());
    }
    if (p == nullptr && count > 0) {
      note_failed_request(bytes());
      throw std::bad_alloc();
    }
    data_ = static_cast<T*>(p);
  }
  ~MappedTable() { release(); }
  MappedTable(MappedTable&& other) noexcept { swap(other); }
  MappedTable& operator=(MappedTable&& other) noexcept {
    MappedTable gone(std::move(other));
    swap(gone);
    return *this;
  }
  MappedTable(const MappedTable&) = delete;
  MappedTable& operator=(const MappedTable&) = delete;

  std::size_t size() const noexcept { return size_; }
  const T* data() const noexcept { return data_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }

 private:
  static constexpr std::size_t kMappedBytes = std::size_t{4} << 20;

  std::size_t bytes() const noexcept { return size_ * sizeof(T); }
  void swap(MappedTable& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
  }
  void release() noexcept {
    if (data_ == nullptr) return;
    if (mapped_) {
      munmap(data_, bytes());
    } else {
      std::free(data_);
    }
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace orvane
