#include "loading/csv/read_buffer.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "network/mapped_array.h"

namespace orvane::csv {

ReadBuffer::UniqueFd::~UniqueFd() {
  // close(2) is not retried on EINTR: on Linux the descriptor is released either way.
  if (fd_ >= 0) ::close(fd_);
}

int ReadBuffer::UniqueFd::release() noexcept {
  return std::exchange(fd_, -1);
}

ReadBuffer::Pages::Pages(std::size_t bytes)
    : data_(static_cast<char*>(map_pages(bytes))), bytes_(bytes) {}

ReadBuffer::Pages::Pages(Pages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

ReadBuffer::Pages::~Pages() {
  if (data_ != nullptr) ::munmap(data_, bytes_);
}

void ReadBuffer::Pages::grow(std::size_t bytes) {
  data_ = static_cast<char*>(remap_pages(data_, bytes_, bytes));
  bytes_ = bytes;
}

ReadBuffer::ReadBuffer(int fd, std::size_t first_size)
    : fd_(fd),
      pages_(std::max<std::size_t>(first_size, 1) + kPadding),
      capacity_(std::max<std::size_t>(first_size, 1)) {}

ReadBuffer::~ReadBuffer() = default;

ReadBuffer::ReadBuffer(ReadBuffer&& other) noexcept = default;

ReadBuffer::Fill ReadBuffer::fill() {
  if (eof_) return Fill::Eof;
  if (head_ == tail_) {
    consumed_before_ += head_;
    head_ = tail_ = 0;
  } else if (head_ > 0 && 2 * (capacity_ - tail_) < capacity_) {
    // Move the unfinished row to the front; a row is moved at most once before it either ends
    // or fills the buffer, so long rows are not copied over and over.
    std::memmove(data(), data() + head_, tail_ - head_);
    consumed_before_ += head_;
    tail_ -= head_;
    head_ = 0;
  }
  if (tail_ == capacity_) {
    // One row fills the whole buffer: grow it, so memory follows the longest row.
    capacity_ *= 2;
    pages_.grow(capacity_ + kPadding);
  }
  for (;;) {
    const ssize_t got = ::read(fd_.get(), data() + tail_, capacity_ - tail_);
    if (got > 0) {
      const std::string_view bytes(data() + tail_, static_cast<std::size_t>(got));
      tail_ += bytes.size();
      if (read_hook_ != nullptr) read_hook_(read_hook_context_, bytes, consumed_before_ + tail_);
      return Fill::More;
    }
    if (got == 0) {
      eof_ = true;
      return Fill::Eof;
    }
    if (errno != EINTR) {
      failure_ = OsError{errno};
      return Fill::Failed;
    }
  }
}

std::uint64_t ReadBuffer::file_size() const noexcept {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace orvane::csv
