#pragma once
// A file mapped read-only, the owner of a network opened from an image: the network's views
// point into it for as long as it lives.

#include <sys/mman.h>

#include <cstddef>
#include <utility>

namespace orvane {

class MappedFile {
 public:
  MappedFile() noexcept = default;
  // Takes over `length` bytes mapped at `bytes` by mmap.
  MappedFile(const void* bytes, std::size_t length) noexcept : bytes_(bytes), length_(length) {}
  ~MappedFile() {
    if (bytes_ != nullptr) munmap(const_cast<void*>(bytes_), length_);
  }
  MappedFile(MappedFile&& other) noexcept
      : bytes_(std::exchange(other.bytes_, nullptr)), length_(std::exchange(other.length_, 0)) {}
  MappedFile& operator=(MappedFile&& other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(length_, other.length_);
    return *this;
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const unsigned char* bytes() const noexcept { return static_cast<const unsigned char*>(bytes_); }
  std::size_t size() const noexcept { return length_; }

 private:
  const void* bytes_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace orvane
