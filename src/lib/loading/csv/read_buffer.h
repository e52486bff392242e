#pragma once
// The link-file reader's bytes: one file descriptor read into anonymous pages, a buffer at a
// time, with the row being read kept whole across refills.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/os_io.h"

namespace orvane::csv {

// Bytes [head(), tail()) of data() are read but not yet consumed. A refill keeps them: it moves
// them to the front, and grows the buffer only when they fill it, so memory follows the longest
// row rather than the file. kPadding bytes after the usable capacity may be read by block scans
// (their contents mean nothing), so no scan checks for the buffer's end.
class ReadBuffer {
 public:
  static constexpr std::size_t kPadding = 64;

  enum class Fill : unsigned char { More, Eof, Failed };

  // Called after each read(2) that brought bytes in, with those bytes (valid for the call only)
  // and the count read from the file so far: every byte read is handed to it once, in order.
  using ReadHook = void (*)(void* context, std::string_view bytes,
                            std::uint64_t bytes_read) noexcept;

  // Takes ownership of `fd` (closed by the destructor). `first_size` (at least 1 is used) is the
  // first read size. Throws std::bad_alloc, noting the request's size.
  ReadBuffer(int fd, std::size_t first_size);
  ~ReadBuffer();
  ReadBuffer(ReadBuffer&& other) noexcept;
  ReadBuffer& operator=(ReadBuffer&&) = delete;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  // Valid until the next fill(), which may move the bytes: keep offsets, not pointers.
  char* data() const noexcept { return pages_.data(); }
  std::size_t head() const noexcept { return head_; }
  std::size_t tail() const noexcept { return tail_; }
  // REQUIRES: head <= tail(), and no fill() since the bytes from `head` on were last seen there.
  void set_head(std::size_t head) noexcept { head_ = head; }
  // The file offset of data()[at].
  std::uint64_t offset(std::size_t at) const noexcept { return consumed_before_ + at; }
  // The usable size: what one read may fill, padding aside.
  std::size_t capacity() const noexcept { return capacity_; }
  // read(2) has returned 0: tail() is the end of the file, and fill() no longer touches data().
  bool eof() const noexcept { return eof_; }

  // Makes more bytes available after tail(), keeping [head(), tail()). Eof at the end of the
  // file; Failed on a read error, which failure() then gives. Throws std::bad_alloc when the
  // buffer must grow and cannot.
  Fill fill();
  // REQUIRES: the last fill() returned Failed.
  OsError failure() const noexcept { return failure_; }

  // The file's size in bytes when it is a regular file (a hint: it may still change), else 0.
  std::uint64_t file_size() const noexcept;

  // Reports each read to `hook` from now on; `context` must outlive the reading.
  void on_read(ReadHook hook, void* context) noexcept {
    read_hook_ = hook;
    read_hook_context_ = context;
  }

 private:
  // Owns a file descriptor; closes it once, and moves leave the source empty.
  class UniqueFd {
   public:
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&&) = delete;
    ~UniqueFd();
    int get() const noexcept { return fd_; }
    int release() noexcept;

   private:
    int fd_;
  };

  // Anonymous pages grown by mremap, so growing neither zero-fills what read() is about to
  // overwrite nor holds an old and a new copy at once.
  class Pages {
   public:
    explicit Pages(std::size_t bytes);  // throws std::bad_alloc
    Pages(Pages&& other) noexcept;
    Pages& operator=(Pages&&) = delete;
    ~Pages();
    char* data() const noexcept { return data_; }
    // Keeps the first size() bytes' contents; the bytes added may hold anything.
    void grow(std::size_t bytes);  // throws std::bad_alloc

   private:
    char* data_;
    std::size_t bytes_;
  };

  UniqueFd fd_;
  Pages pages_;
  std::size_t capacity_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  std::uint64_t consumed_before_ = 0;  // file offset of data()[0]
  bool eof_ = false;
  OsError failure_;
  ReadHook read_hook_ = nullptr;
  void* read_hook_context_ = nullptr;
};

}  // namespace orvane::csv
