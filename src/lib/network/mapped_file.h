#pragma once
// A file mapped read-only, the owner of a network opened from an image: the network's views
// point into it for as long as it lives.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The file under a mapping, held open to tell whether anyone has written to it or cut it since
// it was mapped: the mapping would show those bytes. A rename over its path, or its removal,
// leaves the file as it was, and is no change.
class WatchedFile {
 public:
  WatchedFile() noexcept = default;  // watches nothing: never changed
  // Takes over `fd`, whose file was as `at_open` tells.
  WatchedFile(int fd, const struct stat& at_open) noexcept
      : fd_(fd), size_(at_open.st_size), written_(at_open.st_mtim) {}
  ~WatchedFile() {
    if (fd_ >= 0) close(fd_);
  }
  WatchedFile(WatchedFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), size_(other.size_), written_(other.written_) {}
  WatchedFile& operator=(WatchedFile&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(size_, other.size_);
    std::swap(written_, other.written_);
    return *this;
  }
  WatchedFile(const WatchedFile&) = delete;
  WatchedFile& operator=(const WatchedFile&) = delete;

  // Whether the file's length or time of last write differs from when it was opened.
  bool changed() const noexcept {
    struct stat now {};
    if (fd_ < 0 || fstat(fd_, &now) != 0) return false;
    return now.st_size != size_ || now.st_mtim.tv_sec != written_.tv_sec ||
           now.st_mtim.tv_nsec != written_.tv_nsec;
  }

 private:
  int fd_ = -1;
  off_t size_ = 0;
  struct timespec written_ {};
};

}  // namespace orvane
